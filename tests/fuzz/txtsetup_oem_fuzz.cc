// txtsetup.oem textmode driver descriptions: devices, files and options per
// device, the workarounds, and the rewrite in code page 1250.
#include "fuzz_support.h"
#include "windows/legacy/legacy_files.h"

ZORV_FUZZ_TARGET({
  namespace w = zorv::windows;
  w::TxtSetupOemFile file{zorv::Value("/nonexistent/txtsetup.oem"), 0};
  file.parse(zorv::fuzz::file_lines(input));
  for (const zorv::Value& device : file.getDevices()) {
    const zorv::Value* vendor = device.get("vendor");
    const zorv::Value* id = device.get("device");
    if (!vendor || !id) continue;
    try {
      (void)file.getFilesForDevice(*vendor, *id);
      (void)file.getComponentOptionsForDevice(*vendor, *id);
    } catch (const zorv::Exception&) {
    }
  }
  file.applyWorkarounds();
  (void)w::encode_cp1250(file.generate_text());
})
