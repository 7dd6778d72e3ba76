// The fixed paths of the running system that only the system layer reads, in
// a table of its own beside the foundation's (foundation/system_paths.h), so
// unit tests point them at fixture trees through ScopedSystemPath as they do
// the foundation's; plus the layer's fixed names that are not read as files.
// Safe from any thread.
#pragma once

#include <string>

#include "foundation/system_paths.h"

namespace zorv::system {

using zorv::default_system_path;
using zorv::ScopedSystemPath;
using zorv::set_system_path;
using zorv::system_path;
using zorv::SystemPath;

// Read and set through system_path(), set_system_path() and ScopedSystemPath
// like the foundation's entries.
enum class SystemLayerPath {
  kProcNetDev,   // "/proc/net/dev"
  kProcMounts,   // "/proc/mounts"
  kSysClassNet,  // "/sys/class/net"
  kEtc,          // "/etc"
  kCount,
};

}  // namespace zorv::system

namespace zorv {
template <>
PathTable<system::SystemLayerPath>& path_table<system::SystemLayerPath>();
}  // namespace zorv

namespace zorv::system {

// Both tables, the foundation's and this layer's, back to their defaults.
void reset_system_paths();

// The default DHCP leases file.
inline constexpr const char* kDefaultLeasesFile = "/var/lib/dhcp/dhclient.leases";
// The BIOS-geometry preload library of the disk code, and whether this is a
// 64-bit build.
inline constexpr const char* kGeoOverrideLibrary = "/usr/local/lib/geo_override.so";
inline constexpr bool kIs64Bit = sizeof(void*) == 8;

}  // namespace zorv::system
