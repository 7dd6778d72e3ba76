#include "foundation/model/coerce.h"

#include "foundation/force/force.h"
#include "foundation/text/unicode.h"

// Adapters from the foundation's coercion family (typed results) to the
// uniform Value -> Value shape of the setter tables.
namespace zorv::model::coerce {

Value forceString(const Value& v) { return v.is_string() ? v : Value(zorv::forceString(v)); }
Value forceStringLower(const Value& v) { return zorv::forceStringLower(v); }
Value forceBool(const Value& v) { return zorv::forceBool(v); }
Value forceInt(const Value& v) { return zorv::forceInt(v); }
Value forceUnsignedInt(const Value& v) { return zorv::forceUnsignedInt(v); }
Value forceFloat(const Value& v) { return zorv::forceFloat(v); }
Value forceList(const Value& v) { return zorv::forceList(v); }
Value forceStringList(const Value& v) { return zorv::forceStringList(v); }
Value forceBoolList(const Value& v) { return zorv::forceBoolList(v); }
Value forceUUIDString(const Value& v) { return zorv::forceUUIDString(v); }
Value forceObjectId(const Value& v) { return zorv::forceObjectId(v); }
Value forceUserId(const Value& v) { return zorv::forceUserId(v); }
Value forceHostId(const Value& v) { return zorv::forceHostId(v); }
Value forceHardwareAddress(const Value& v) { return zorv::forceHardwareAddress(v); }
Value forceIPAddress(const Value& v) { return zorv::forceIPAddress(v); }
Value forceZorvTimestamp(const Value& v) { return zorv::forceZorvTimestamp(v); }
Value forceZorvHostKey(const Value& v) { return zorv::forceZorvHostKey(v); }
Value forceUrl(const Value& v) { return zorv::forceUrl(v); }
Value forceNetworkAddress(const Value& v) { return zorv::forceNetworkAddress(v); }
Value forceGroupId(const Value& v) { return zorv::forceGroupId(v); }
Value forceGroupType(const Value& v) { return zorv::forceGroupType(v); }
Value forceConfigId(const Value& v) { return zorv::forceConfigId(v); }
Value forceProductId(const Value& v) { return zorv::forceProductId(v); }
Value forceProductVersion(const Value& v) { return zorv::forceProductVersion(v); }
Value forcePackageVersion(const Value& v) { return zorv::forcePackageVersion(v); }
Value forceFilename(const Value& v) { return zorv::forceFilename(v); }
Value forceProductPriority(const Value& v) { return zorv::forceProductPriority(v); }
Value forceProductPropertyId(const Value& v) { return zorv::forceProductPropertyId(v); }
Value forceActionRequest(const Value& v) { return optional_value(zorv::forceActionRequest(v)); }
Value forceInstallationStatus(const Value& v) { return zorv::forceInstallationStatus(v); }
Value forceRequirementType(const Value& v) { return optional_value(zorv::forceRequirementType(v)); }
Value forceProductType(const Value& v) { return zorv::forceProductType(v); }
Value forceProductTargetConfiguration(const Value& v) {
  return zorv::forceProductTargetConfiguration(v);
}
Value forceActionProgress(const Value& v) { return zorv::forceActionProgress(v); }
Value forceActionResult(const Value& v) { return optional_value(zorv::forceActionResult(v)); }
Value forceLicenseContractId(const Value& v) { return zorv::forceLicenseContractId(v); }
Value forceSoftwareLicenseId(const Value& v) { return zorv::forceSoftwareLicenseId(v); }
Value forceLicensePoolId(const Value& v) { return zorv::forceLicensePoolId(v); }
Value forceProductIdList(const Value& v) { return zorv::forceProductIdList(v); }
Value forceLanguageCode(const Value& v) { return zorv::forceLanguageCode(v); }
Value forceArchitecture(const Value& v) { return zorv::forceArchitecture(v); }
Value forceAuditState(const Value& v) { return zorv::forceAuditState(v); }
Value forceHardwareVendorId(const Value& v) { return zorv::forceHardwareVendorId(v); }
Value forceHardwareDeviceId(const Value& v) { return zorv::forceHardwareDeviceId(v); }

std::string strip(std::string_view text) { return std::string(zorv::unicode_strip(text)); }

}  // namespace zorv::model::coerce
