// The fixed files the system layer reads, in one table so unit tests can
// point them at fixture trees. Set only before the operations run (tests);
// read from any thread.
#pragma once

#include <string>

namespace zorv::system {

struct SystemPaths {
  std::string proc_cmdline = "/proc/cmdline";
  std::string proc_net_dev = "/proc/net/dev";
  std::string proc_mounts = "/proc/mounts";
  std::string proc = "/proc";
  std::string sys_class_net = "/sys/class/net";
  std::string os_release = "/etc/os-release";
  std::string etc = "/etc";
};

SystemPaths& system_paths();

// The default DHCP leases file.
inline constexpr const char* kDefaultLeasesFile = "/var/lib/dhcp/dhclient.leases";
// The BIOS-geometry preload library of the disk code, and whether this is a
// 64-bit build.
inline constexpr const char* kGeoOverrideLibrary = "/usr/local/lib/geo_override.so";
inline constexpr bool kIs64Bit = sizeof(void*) == 8;

}  // namespace zorv::system
