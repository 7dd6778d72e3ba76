// The server's administrative files: the main configuration file (groups,
// packages, LDAP sections), the host-key file (read and written back) and
// the backend dispatch file.
#include "formats/server_config_files.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace f = zorv::formats;
  static zorv::fuzz::ScratchFile scratch("pckeys");
  const size_t mode = zorv::fuzz::take_mode(input, 3);
  const std::vector<std::string> lines = zorv::fuzz::file_lines(input);
  if (mode == 0) {
    f::ZorvConfFile file{zorv::Value(scratch.path()), 0};
    (void)file.parse(lines);
    (void)file.getZorvAdminGroup();
    (void)file.getZorvFileAdminGroup();
    (void)file.isPigzEnabled();
    (void)file.get_ldap_auth_config();
  } else if (mode == 1) {
    f::HostKeyFile file{zorv::Value(scratch.path()), 0};
    (void)file.parse(lines);
    file.generate();
  } else {
    f::BackendDispatchConfigFile file{zorv::Value(scratch.path()), 0};
    (void)file.parse(lines);
    (void)file.getUsedBackends(lines);
  }
})
