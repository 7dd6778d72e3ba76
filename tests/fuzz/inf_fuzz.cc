// INF files of driver packages: sections, strings, model decorations,
// DriverVer, the install directives (AddReg, services) and the registry
// text written for them; and hardware ids and target decorations as texts.
#include "fuzz_support.h"
#include "windows/inf/inf_file.h"
#include "windows/inf/inf_model.h"
#include "windows/inf/registry_text.h"

ZORV_FUZZ_TARGET({
  namespace w = zorv::windows;
  static zorv::fuzz::ScratchFile scratch("driver.inf");
  const size_t mode = zorv::fuzz::take_mode(input, 4);
  if (mode == 1 || mode == 2) {
    for (const std::string& line : zorv::fuzz::lines_of(input)) {
      try {
        if (mode == 1) (void)w::INFHardwareID::from_string(line).to_string();
        if (mode == 2) (void)w::INFTargetOSVersion::from_string(line).to_string();
      } catch (const zorv::Exception&) {
      }
    }
    return 0;
  }
  w::INFFile inf(scratch.write(input));
  inf.parse();
  const auto target = w::INFTargetOSVersion::from_string(mode == 0 ? "NTamd64.10.0" : "NTx86.5.1");
  for (const auto& device : inf.get_devices(target)) {
    (void)device.hardware_ids();
    if (!device.hardware_id) continue;
    (void)inf.is_compatible(target, device.hardware_id);
    (void)w::get_services_reg(inf, target, device.hardware_id);
    break;
  }
  (void)w::get_driver_database_reg(inf, target, std::nullopt, "oem0.inf",
                                   "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase", 1.7e9);
  (void)w::get_driver_database_dir_name(inf, target.Architecture);
  if (inf.version()) (void)w::driver_package_version(*inf.version());
})
