#include "bootapp/netboot/boot_tls.h"

#include "service/client/service_client.h"

namespace zorv::bootapp {

BootTls boot_tls() {
#ifdef ZORV_BOOT_ACCEPT_ANY_CERTIFICATE
  return BootTls::kAcceptAny;
#else
  return BootTls::kVerify;
#endif
}

void apply_boot_tls(service::ServiceClientOptions& options, BootTls tls) {
  if (tls == BootTls::kAcceptAny) options.verify = {"accept_all"};
}

void apply_boot_tls(Map& repository_options, BootTls tls) {
  if (tls == BootTls::kAcceptAny) repository_options.set("verifyservercert", Value(false));
}

std::vector<std::string> rclone_mount_argv(const std::string& mount_point, BootTls tls) {
  std::vector<std::string> argv = {"rclone", "mount", "--daemon"};
  if (tls == BootTls::kAcceptAny) argv.push_back("--no-check-certificate");
  argv.insert(argv.end(), {"zorv_depot:.", mount_point});
  return argv;
}

std::vector<std::string> wget_argv(const std::string& url, const std::string& target, BootTls tls) {
  std::vector<std::string> argv = {"wget", "--quiet"};
  if (tls == BootTls::kAcceptAny) argv.push_back("--no-check-certificate");
  argv.insert(argv.end(), {"-O", target, "--", url});
  return argv;
}

}  // namespace zorv::bootapp
