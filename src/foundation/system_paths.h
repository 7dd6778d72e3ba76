// Fixed paths of the running system that the foundation and the system layer
// read or write, in one table with their real defaults. Tests point single entries elsewhere
// (ScopedSystemPath); end-to-end tests keep the defaults and run inside
// namespaces instead. Safe from any thread.
#pragma once

#include <string>

namespace zorv {

enum class SystemPath {
  kProcCmdline,        // "/proc/cmdline"
  kProcRoot,           // "/proc"
  kResolvConf,         // "/etc/resolv.conf"
  kOsRelease,          // "/etc/os-release"
  kOsReleaseFallback,  // "/usr/lib/os-release"
  kLsbRelease,         // "/etc/lsb-release"
  kProductUuid,        // "/sys/class/dmi/id/product_uuid"
  kUtmp,               // "/var/run/utmp"
  kEtcEnvironment,     // "/etc/environment"
  kSysconfigProxy,     // "/etc/sysconfig/proxy"
  kEtcDefault,         // "/etc/default"
  kZorvConf,           // "/etc/zorv/zorv.conf"
  kZorvCaCertFile,     // "/etc/zorv/ssl/zorv-ca-cert.pem"
  kGlobalConf,         // "/etc/zorv/global.conf"
  kDispatchConf,       // "/etc/zorv/backendManager/dispatch.conf"
  kJsonrpcConf,        // "/etc/zorv/backends/jsonrpc.conf"
  kMysqlConf,          // "/etc/zorv/backends/mysql.conf"
  kZorvconfdConf,      // "/etc/zorv/zorvconfd.conf"
  // Read by the system layer.
  kProcNetDev,   // "/proc/net/dev"
  kProcMounts,   // "/proc/mounts"
  kSysClassNet,  // "/sys/class/net"
  kEtc,          // "/etc"
  // Read and written by the Windows installation helpers.
  kEfiVars,  // "/sys/firmware/efi/efivars"
  // Where the program's data (message catalogs) is installed.
  kProgramData,  // "/usr/share/zorvmain"
  kCount,
};

// The current path of `which`.
std::string system_path(SystemPath which);
// The built-in default of `which`.
const char* default_system_path(SystemPath which);
// Points `which` elsewhere for the whole process (tests).
void set_system_path(SystemPath which, std::string path);
// Back to the defaults.
void reset_system_paths();

// Points one entry elsewhere for the life of the object.
class ScopedSystemPath {
 public:
  ScopedSystemPath(SystemPath which, std::string path);
  ~ScopedSystemPath();
  ScopedSystemPath(const ScopedSystemPath&) = delete;
  ScopedSystemPath& operator=(const ScopedSystemPath&) = delete;

 private:
  SystemPath which_;
  std::string previous_;
};

}  // namespace zorv
