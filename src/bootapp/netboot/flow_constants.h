// Constants of the netboot flow. The names of the table below are also names
// of the setup-script environment.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zorv::bootapp {

// Printed by "--version"; the same for the boot application's package and
// for pelkin. Taken from project(VERSION) in the top CMakeLists.txt.
extern const std::string_view kProgramVersion;
// The flow's logger and the domain of its message catalog.
inline constexpr std::string_view kFlowLoggerName = "zorv-linux-bootimage";
inline constexpr std::string_view kCatalogDomain = "zorv-linux-bootimage";
// The folder below the program's data directory holding the flow's catalogs.
inline constexpr std::string_view kCatalogDataFolder = "zorvbootimage_data";

inline constexpr std::string_view DEPOT_MOUNT = "/mnt/zorv";
inline constexpr std::string_view DHCLIENT_LEASES_FILE = "/var/lib/dhcp/dhclient.leases";
inline constexpr std::string_view LOG_FILE = "/tmp/log";
inline constexpr std::string_view ZORV_TMP_DIR = "/var/tmp/zorv";
inline constexpr std::string_view PELKIN_IN = "/pelkin.in";
inline constexpr std::string_view SYSCONF_INI = "/sysconf.ini";
inline constexpr std::string_view SCRIPT_PATH = "";
inline constexpr std::array<std::string_view, 3> SECRET_SUBSTRINGS = {"password", "passphrase",
                                                                      "secret"};
inline constexpr double SERVICE_CONNECT_TIMEOUT = 30.0;

// Free NVRAM below which the start-up logs its critical line (with the
// storage-paranoia key) and available NVRAM below which it warns (without).
inline constexpr uint64_t kNvramCriticalFreeBytes = 2048;
inline constexpr uint64_t kNvramLowAvailableBytes = 250;

}  // namespace zorv::bootapp
