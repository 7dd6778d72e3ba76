#include "foundation/force.h"

namespace zorv {

const std::vector<std::string_view>& force_export_names() {
  static const std::vector<std::string_view> names = {
      "args", "forceActionProgress", "forceActionRequest", "forceActionRequestList",
      "forceActionResult", "forceArchitecture", "forceArchitectureList", "forceAuditState",
      "forceBool", "forceBoolList", "forceConfigId", "forceDict", "forceDictList", "forceDomain",
      "forceEmailAddress", "forceFilename", "forceFloat", "forceFqdn", "forceGroupId",
      "forceGroupIdList", "forceGroupType", "forceGroupTypeList", "forceHardwareAddress",
      "forceHardwareDeviceId", "forceHardwareVendorId", "forceHostAddress", "forceHostId",
      "forceHostIdList", "forceHostname", "forceInstallationStatus", "forceInt", "forceIntList",
      "forceIPAddress", "forceIpAddress", "forceLanguageCode", "forceLanguageCodeList",
      "forceLicenseContractId", "forceLicenseContractIdList", "forceLicensePoolId",
      "forceLicensePoolIdList", "forceList", "forceNetmask", "forceNetworkAddress",
      "forceObjectClass", "forceObjectClassList", "forceObjectId", "forceObjectIdList",
      "forceOct", "forceZorvHostKey", "forceZorvTimestamp", "forcePackageCustomName",
      "forcePackageVersion", "forcePackageVersionList", "forceProductId", "forceProductIdList",
      "forceProductPriority", "forceProductPropertyId", "forceProductPropertyType",
      "forceProductTargetConfiguration", "forceProductType", "forceProductVersion",
      "forceProductVersionList", "forceRequirementType", "forceSoftwareLicenseId",
      "forceSoftwareLicenseIdList", "forceTime", "forceUnicode", "forceUnicodeList",
      "forceUnicodeLower", "forceUnicodeLowerList", "forceUnicodeUpper", "forceUniqueList",
      "forceUnsignedInt", "forceUrl",
  };
  return names;
}

}  // namespace zorv
