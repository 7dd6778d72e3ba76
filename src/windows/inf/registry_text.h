// ".reg" text for an offline SYSTEM hive from an INFFile: the services text
// (one key per service with its add-registry lines) and the driver-database
// text (DeviceIds, DriverInfFiles, DriverPackages with configurations and
// descriptors), as a driver store of Windows keeps them.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "windows/inf/inf_file.h"

namespace zorv::windows {

// Key path to value lines, keys in order of first entry.
class RegistryMap {
 public:
  // Enters the key (without values) when new.
  void enter(const std::string& key);
  // Adds a value line the key does not hold yet.
  void add(const std::string& key, const std::string& line);
  // Replaces the key's lines.
  void set(const std::string& key, std::vector<std::string> lines);
  // Appends the lines of every key of `other` (repeats skipped).
  void merge(const RegistryMap& other);
  // Replaces the keys `other` names by its lines.
  void replace_from(const RegistryMap& other);
  const std::vector<std::string>& keys() const { return order_; }
  const std::vector<std::string>& lines(const std::string& key) const;
  // The key blocks in ascending key order, CR LF line ends.
  std::string text() const;

 private:
  struct Entry {
    std::vector<std::string> lines;
    std::unordered_set<std::string> seen;
  };
  std::vector<std::string> order_;
  std::unordered_map<std::string, Entry> entries_;
};

// A ".reg" quoted string: `"` + text with "\" and `"` escaped + `"`.
std::string reg_string(std::string_view text);

// Renders add-registry directives with `reference_key` standing for "HKR".
RegistryMap render_add_reg(const std::vector<INFAddRegDirective>& directives,
                           const std::string& reference_key);

// The 48-byte driver package "Version" value.
std::string driver_package_version(const INFVersion& version);
// Seconds since the POSIX epoch as 8 little-endian FILETIME bytes.
std::string filetime_bytes(double seconds);

std::string get_services_reg(
    INFFile& inf, const INFTargetOSVersion& target,
    const std::optional<INFHardwareID>& hardware_id = std::nullopt,
    const std::string& oem_inf_name = "oem0.inf",
    const std::string& services_root = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services");
// `now` (seconds since the epoch) stamps ImportDate; null takes the clock.
std::string get_driver_database_reg(
    INFFile& inf, const INFTargetOSVersion& target,
    const std::optional<INFHardwareID>& hardware_id = std::nullopt,
    const std::string& oem_inf_name = "oem0.inf",
    const std::string& database_root = "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase",
    std::optional<double> now = std::nullopt);
// "{inf name}_{architecture INF form}_{hash}".
std::string get_driver_database_dir_name(INFFile& inf, InfArchitecture architecture);

}  // namespace zorv::windows
