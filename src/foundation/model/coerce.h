// The coercion functions the class tables use, all with one signature
// (Value -> Value) so that a setter table entry is a plain function pointer.
// Each forwards to the coercion family of the foundation and throws its
// ValueError/TypeError unchanged.
#pragma once

#include "foundation/value.h"

namespace zorv::model::coerce {

// clang-format off
#define ZORV_MODEL_COERCIONS(X) \
  X(forceString) \
  X(forceStringLower) \
  X(forceBool) \
  X(forceInt) \
  X(forceUnsignedInt) \
  X(forceFloat) \
  X(forceList) \
  X(forceStringList) \
  X(forceBoolList) \
  X(forceUUIDString) \
  X(forceObjectId) \
  X(forceUserId) \
  X(forceHostId) \
  X(forceHardwareAddress) \
  X(forceIPAddress) \
  X(forceZorvTimestamp) \
  X(forceZorvHostKey) \
  X(forceUrl) \
  X(forceNetworkAddress) \
  X(forceGroupId) \
  X(forceGroupType) \
  X(forceConfigId) \
  X(forceProductId) \
  X(forceProductVersion) \
  X(forcePackageVersion) \
  X(forceFilename) \
  X(forceProductPriority) \
  X(forceProductPropertyId) \
  X(forceActionRequest) \
  X(forceInstallationStatus) \
  X(forceRequirementType) \
  X(forceProductType) \
  X(forceProductTargetConfiguration) \
  X(forceActionProgress) \
  X(forceActionResult) \
  X(forceLicenseContractId) \
  X(forceSoftwareLicenseId) \
  X(forceLicensePoolId) \
  X(forceProductIdList) \
  X(forceLanguageCode) \
  X(forceArchitecture) \
  X(forceAuditState) \
  X(forceHardwareVendorId) \
  X(forceHardwareDeviceId)
// clang-format on

#define ZORV_DECLARE_COERCION(name) Value name(const Value& value);
ZORV_MODEL_COERCIONS(ZORV_DECLARE_COERCION)
#undef ZORV_DECLARE_COERCION

// Unicode-aware strip of Python's white space.
std::string strip(std::string_view text);

}  // namespace zorv::model::coerce
