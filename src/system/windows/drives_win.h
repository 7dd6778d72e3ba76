// Drive letters, disk space and network drives on Windows. Blocking; safe
// from any thread (calls on the same drive letter are not coordinated).
#pragma once

#include <optional>
#include <string>

namespace zorv::system::win {

std::string getFreeDrive(const std::string& startLetter = "a");
std::optional<std::string> get_available_drive_letter(const std::string& start = "c",
                                                      const std::string& end = "z");
struct DiskSpace {
  unsigned long long capacity = 0, available = 0, used = 0;
  double usage = 0;
};
DiskSpace getDiskSpaceUsage(const std::string& path);

struct MountOptions {
  std::string username, password, domain;
};
// Connects the share to the drive letter (or the first free one for
// "dynamic"); see plan_network_mount for the checks.
void mount(const std::string& dev, const std::string& mountpoint, const MountOptions& options = {});
// Disconnects the drive; error 2250 (not connected) only logs.
void umount(const std::string& mountpoint);

}  // namespace zorv::system::win
