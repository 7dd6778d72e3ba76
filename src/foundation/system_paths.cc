#include "foundation/system_paths.h"

#include <array>
#include <mutex>

#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

constexpr std::array<const char*, static_cast<size_t>(SystemPath::kCount)> kDefaults = {
    "/proc/cmdline",
    "/proc",
    "/etc/resolv.conf",
    "/etc/os-release",
    "/usr/lib/os-release",
    "/etc/lsb-release",
    "/sys/class/dmi/id/product_uuid",
    "/var/run/utmp",
    "/etc/environment",
    "/etc/sysconfig/proxy",
    "/etc/default",
    "/etc/zorv/zorv.conf",
    "/etc/zorv/ssl/zorv-ca-cert.pem",
    "/etc/zorv/global.conf",
    "/etc/zorv/backendManager/dispatch.conf",
    "/etc/zorv/backends/jsonrpc.conf",
    "/etc/zorv/backends/mysql.conf",
    "/etc/zorv/zorvconfd.conf",
    "/proc/net/dev",
    "/proc/mounts",
    "/sys/class/net",
    "/etc",
    "/sys/firmware/efi/efivars",
    "/usr/share/zorvmain",
};

struct Table {
  Mutex mutex;
  std::array<std::string, static_cast<size_t>(SystemPath::kCount)> paths ZORV_GUARDED_BY(mutex);
  Table() {
    MutexLock lock(mutex);
    reset();
  }
  void reset() ZORV_REQUIRES(mutex) {
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = kDefaults[i];
  }
};

Table& table() {
  static auto* t = new Table();
  return *t;
}

}  // namespace

std::string system_path(SystemPath which) {
  auto& t = table();
  MutexLock lock(t.mutex);
  return t.paths.at(static_cast<size_t>(which));
}

const char* default_system_path(SystemPath which) {
  return kDefaults.at(static_cast<size_t>(which));
}

void set_system_path(SystemPath which, std::string path) {
  auto& t = table();
  MutexLock lock(t.mutex);
  t.paths.at(static_cast<size_t>(which)) = std::move(path);
}

void reset_system_paths() {
  auto& t = table();
  MutexLock lock(t.mutex);
  t.reset();
}

ScopedSystemPath::ScopedSystemPath(SystemPath which, std::string path)
    : which_(which), previous_(system_path(which)) {
  set_system_path(which, std::move(path));
}

ScopedSystemPath::~ScopedSystemPath() { set_system_path(which_, previous_); }

}  // namespace zorv
