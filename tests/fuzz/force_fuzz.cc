// The force functions on texts from outside (ids, addresses, versions, times).
#include "foundation/force/force.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  using F = void (*)(const zorv::Value&);
  static const F kForces[] = {
      [](const zorv::Value& v) { (void)zorv::forceInt(v); },
      [](const zorv::Value& v) { (void)zorv::forceUnsignedInt(v); },
      [](const zorv::Value& v) { (void)zorv::forceOct(v); },
      [](const zorv::Value& v) { (void)zorv::forceFloat(v); },
      [](const zorv::Value& v) { (void)zorv::forceBool(v); },
      [](const zorv::Value& v) { (void)zorv::forceTime(v); },
      [](const zorv::Value& v) { (void)zorv::forceUUIDString(v); },
      [](const zorv::Value& v) { (void)zorv::forceList(v); },
      [](const zorv::Value& v) { (void)zorv::forceDict(v); },
      [](const zorv::Value& v) { (void)zorv::forceHardwareVendorId(v); },
      [](const zorv::Value& v) { (void)zorv::forceFqdn(v); },
      [](const zorv::Value& v) { (void)zorv::forceHostId(v); },
      [](const zorv::Value& v) { (void)zorv::forceNetmask(v); },
      [](const zorv::Value& v) { (void)zorv::forceUrl(v); },
      [](const zorv::Value& v) { (void)zorv::forceZorvHostKey(v); },
      [](const zorv::Value& v) { (void)zorv::forceProductVersion(v); },
      [](const zorv::Value& v) { (void)zorv::forcePackageVersion(v); },
      [](const zorv::Value& v) { (void)zorv::forceObjectId(v); },
      [](const zorv::Value& v) { (void)zorv::forceProductId(v); },
      [](const zorv::Value& v) { (void)zorv::forceUnicodeLower(v); },
  };
  const size_t n = sizeof kForces / sizeof kForces[0];
  kForces[zorv::fuzz::take_mode(input, n)](zorv::Value(std::string(input)));
})
