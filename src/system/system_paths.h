// The fixed files the system layer reads live in the foundation's one table
// (foundation/system_paths.h: system_path(SystemPath::kProcMounts), ...), so
// unit tests point them at fixture trees through ScopedSystemPath. Here: the
// system layer's fixed names that are not read as files.
#pragma once

#include "foundation/system_paths.h"

namespace zorv::system {

using zorv::ScopedSystemPath;
using zorv::system_path;
using zorv::SystemPath;

// The default DHCP leases file.
inline constexpr const char* kDefaultLeasesFile = "/var/lib/dhcp/dhclient.leases";
// The BIOS-geometry preload library of the disk code, and whether this is a
// 64-bit build.
inline constexpr const char* kGeoOverrideLibrary = "/usr/local/lib/geo_override.so";
inline constexpr bool kIs64Bit = sizeof(void*) == 8;

}  // namespace zorv::system
