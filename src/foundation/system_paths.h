// Fixed paths of the running system that the foundation (or several layers)
// reads or writes, in one table with their real defaults. A layer keeps the
// paths only it reads in a table of its own built the same way (PathTable,
// e.g. system/system_paths.h). Tests point single entries elsewhere
// (ScopedSystemPath); end-to-end tests keep the defaults and run inside
// namespaces instead. Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "foundation/threads/mutex.h"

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
  // Read and written by the Windows installation helpers.
  kEfiVars,  // "/sys/firmware/efi/efivars"
  // Where the program's data (message catalogs) is installed.
  kProgramData,  // "/usr/share/zorvmain"
  kCount,
};

// A table of paths indexed by `Enum` (whose last member is kCount), each
// starting at its default and overridable for the whole process.
template <typename Enum>
class PathTable {
 public:
  static constexpr size_t kSize = static_cast<size_t>(Enum::kCount);
  explicit PathTable(const std::array<const char*, kSize>& defaults) : defaults_(defaults) {
    reset();
  }
  std::string get(Enum which) const {
    MutexLock lock(mutex_);
    return paths_.at(index(which));
  }
  const char* default_of(Enum which) const { return defaults_.at(index(which)); }
  void set(Enum which, std::string path) {
    MutexLock lock(mutex_);
    paths_.at(index(which)) = std::move(path);
  }
  void reset() {
    MutexLock lock(mutex_);
    for (size_t i = 0; i < kSize; ++i) paths_[i] = defaults_[i];
  }

 private:
  static size_t index(Enum which) { return static_cast<size_t>(which); }
  const std::array<const char*, kSize> defaults_;
  mutable Mutex mutex_;
  std::array<std::string, kSize> paths_ ZORV_GUARDED_BY(mutex_);
};

// The one table of `Enum`'s paths; the layer that owns the enum defines it.
template <typename Enum>
PathTable<Enum>& path_table();
template <>
PathTable<SystemPath>& path_table<SystemPath>();

// The current path of `which` (an entry of this table or of a layer's own).
template <typename Enum>
std::string system_path(Enum which) {
  return path_table<Enum>().get(which);
}
// The built-in default of `which`.
template <typename Enum>
const char* default_system_path(Enum which) {
  return path_table<Enum>().default_of(which);
}
// Points `which` elsewhere for the whole process (tests).
template <typename Enum>
void set_system_path(Enum which, std::string path) {
  path_table<Enum>().set(which, std::move(path));
}
// This table back to its defaults.
void reset_system_paths();

// Points one entry elsewhere for the life of the object.
class ScopedSystemPath {
 public:
  template <typename Enum>
  ScopedSystemPath(Enum which, std::string path)
      : restore_([which, previous = system_path(which)] { set_system_path(which, previous); }) {
    set_system_path(which, std::move(path));
  }
  ~ScopedSystemPath() { restore_(); }
  ScopedSystemPath(const ScopedSystemPath&) = delete;
  ScopedSystemPath& operator=(const ScopedSystemPath&) = delete;

 private:
  std::function<void()> restore_;
};

}  // namespace zorv
