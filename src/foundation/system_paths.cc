#include "foundation/system_paths.h"

namespace zorv {

namespace {

constexpr std::array<const char*, PathTable<SystemPath>::kSize> kDefaults = {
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
    "/sys/firmware/efi/efivars",
    "/usr/share/zorvmain",
};
static_assert(kDefaults.back() != nullptr, "a default for every entry");

}  // namespace

template <>
PathTable<SystemPath>& path_table<SystemPath>() {
  static auto* table = new PathTable<SystemPath>(kDefaults);
  return *table;
}

void reset_system_paths() { path_table<SystemPath>().reset(); }

}  // namespace zorv
