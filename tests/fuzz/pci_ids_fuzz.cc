// pci.ids and usb.ids: vendors, devices and subsystems, each name looked up
// again by its ids.
#include <fmt/format.h>

#include "fuzz_support.h"
#include "windows/legacy/legacy_files.h"

ZORV_FUZZ_TARGET({
  namespace w = zorv::windows;
  w::PciidsFile file{zorv::Value("/nonexistent/pci.ids"), 0};
  file.parse(zorv::fuzz::file_lines(input));
  auto hex4 = [](uint64_t v) { return zorv::Value(fmt::format("{:04x}", v & 0xffff)); };
  for (const auto& [key, name] : file.vendors()) (void)file.getVendor(hex4(key));
  for (const auto& [key, name] : file.devices()) (void)file.getDevice(hex4(key >> 16), hex4(key));
  for (const auto& [key, name] : file.subDevices())
    (void)file.getSubDevice(hex4(key >> 48), hex4(key >> 32), hex4(key >> 16), hex4(key));
})
