// Table-driven checks of the coercion functions: each case names a function,
// an input and either the wanted result or the exact ValueError text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/value.h"

namespace zorv {

using ForceFunction = std::function<Value(const Value&)>;

// Every single-value function by name, its result as a Value.
inline const std::map<std::string, ForceFunction>& force_functions() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, ForceFunction>();
    auto add = [t](const char* name, auto f) {
      (*t)[name] = [f](const Value& v) {
        auto r = f(v);
        if constexpr (std::is_same_v<decltype(r), std::optional<std::string>>) {
          return optional_value(r);
        } else {
          return Value(r);
        }
      };
    };
#define ZORV_ADD(name) add(#name, name)
    ZORV_ADD(forceString);
    ZORV_ADD(forceStringLower);
    ZORV_ADD(forceStringUpper);
    ZORV_ADD(forceBool);
    ZORV_ADD(forceInt);
    ZORV_ADD(forceUnsignedInt);
    ZORV_ADD(forceOct);
    ZORV_ADD(forceFloat);
    ZORV_ADD(forceDict);
    ZORV_ADD(forceUUIDString);
    ZORV_ADD(forceList);
    ZORV_ADD(forceUniqueList);
    ZORV_ADD(forceStringList);
    ZORV_ADD(forceUnicodeLowerList);
    ZORV_ADD(forceBoolList);
    ZORV_ADD(forceIntList);
    ZORV_ADD(forceDictList);
    ZORV_ADD(forceHardwareVendorId);
    ZORV_ADD(forceHardwareDeviceId);
    ZORV_ADD(forceUsername);
    ZORV_ADD(forceFqdn);
    ZORV_ADD(forceHostId);
    ZORV_ADD(forceNetmask);
    ZORV_ADD(forceUrl);
    ZORV_ADD(forceZorvHostKey);
    ZORV_ADD(forceProductVersion);
    ZORV_ADD(forcePackageVersion);
    ZORV_ADD(forceObjectId);
    ZORV_ADD(forceProductId);
    ZORV_ADD(forceGroupId);
    ZORV_ADD(forcePackageCustomName);
    ZORV_ADD(forceProductPropertyId);
    ZORV_ADD(forceConfigId);
    ZORV_ADD(forceEmailAddress);
    ZORV_ADD(forceDomain);
    ZORV_ADD(forceHostname);
    ZORV_ADD(forceLicenseContractId);
    ZORV_ADD(forceSoftwareLicenseId);
    ZORV_ADD(forceLicensePoolId);
    ZORV_ADD(forceArchitecture);
    ZORV_ADD(forceProductType);
    ZORV_ADD(forceProductPropertyType);
    ZORV_ADD(forceGroupType);
    ZORV_ADD(forceProductTargetConfiguration);
    ZORV_ADD(forceInstallationStatus);
    ZORV_ADD(forceActionRequest);
    ZORV_ADD(forceActionResult);
    ZORV_ADD(forceRequirementType);
    ZORV_ADD(forceZorvTimestamp);
    ZORV_ADD(forceHardwareAddress);
    ZORV_ADD(forceIPAddress);
    ZORV_ADD(forceHostAddress);
    ZORV_ADD(forceNetworkAddress);
    ZORV_ADD(forceProductPriority);
    ZORV_ADD(forceAuditState);
    ZORV_ADD(forceLanguageCode);
    ZORV_ADD(forceFilename);
    ZORV_ADD(forceActionProgress);
    ZORV_ADD(forceHostIdList);
    ZORV_ADD(forceProductIdList);
    ZORV_ADD(forceActionRequestList);
    ZORV_ADD(forceLanguageCodeList);
    ZORV_ADD(forceArchitectureList);
    ZORV_ADD(forceGroupTypeList);
#undef ZORV_ADD
    return t;
  }();
  return *table;
}

struct ForceCase {
  std::string function;
  Value input;
  Value want;         // the result, when `error` is empty
  std::string error;  // the exact ValueError text, when refused
};

inline ForceCase ok(std::string function, Value input, Value want) {
  return {std::move(function), std::move(input), std::move(want), {}};
}
inline ForceCase refused(std::string function, Value input, std::string error) {
  return {std::move(function), std::move(input), Value(), std::move(error)};
}

inline void check_force_cases(const std::vector<ForceCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + "(" + c.input.repr() + ")");
    auto f = force_functions().find(c.function);
    ASSERT_NE(f, force_functions().end()) << "unknown function";
    if (c.error.empty()) {
      try {
        Value got = f->second(c.input);
        EXPECT_EQ(got.repr(), c.want.repr());
        EXPECT_EQ(got.type_name(), c.want.type_name());
      } catch (const Exception& e) {
        ADD_FAILURE() << "refused: " << e.class_name() << ": " << e.what();
      }
    } else {
      try {
        Value got = f->second(c.input);
        ADD_FAILURE() << "accepted, gave " << got.repr();
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      } catch (const Exception& e) {
        ADD_FAILURE() << "wrong class " << e.class_name() << ": " << e.what();
      }
    }
  }
}

}  // namespace zorv
