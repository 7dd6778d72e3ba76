// Backend configuration files (a module text and a config map as literals
// of the data notation) and the backend access-control file.
#include "formats/backend_config_file.h"
#include "formats/server_config_files.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace f = zorv::formats;
  zorv::fuzz::forget_secrets();
  if (zorv::fuzz::take_mode(input, 2) == 0) {
    (void)f::parseBackendConfig(std::string(input), "/etc/zorv/backends/fuzz.conf");
    return 0;
  }
  f::BackendACLFile file{zorv::Value("/nonexistent/acl.conf"), 0};
  for (const auto& [method, entries] : file.parse(zorv::fuzz::file_lines(input)))
    for (const auto& entry : entries) (void)entry.to_map();
})
