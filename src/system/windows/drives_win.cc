#include "system/windows/drives_win.h"

#include <windows.h>
#include <winnetwk.h>

#include <set>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"
#include "system/win/drives.h"
#include "system/win/log.h"
#include "system/win/output.h"
#include "system/windows/host_facts_win.h"

namespace zorv::system::win {

using win32::throw_last_error;
using win32::throw_win_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

constexpr DWORD kNotConnected = 2250;  // ERROR_NOT_CONNECTED

// Disconnects; false (after the debug log) when nothing was connected.
void cancel_connection(const std::string& mountpoint) {
  DWORD rc = WNetCancelConnection2W(to_wide(mountpoint).c_str(), CONNECT_UPDATE_PROFILE, TRUE);
  if (rc == NO_ERROR) return;
  if (rc == kNotConnected) {
    log(LogLevel::kDebug, "Failed to umount '{}': {}", mountpoint, win32::error_text(rc));
    return;
  }
  throw_win_error("WNetCancelConnection2", rc);
}

}  // namespace

std::string getFreeDrive(const std::string& startLetter) {
  return free_drive(startLetter, [](const std::string& drive) {
    return GetDriveTypeW(to_wide(drive + "\\").c_str());
  });
}

std::optional<std::string> get_available_drive_letter(const std::string& start,
                                                      const std::string& end) {
  wchar_t buffer[512];
  DWORD n = GetLogicalDriveStringsW(512, buffer);
  if (n == 0 || n > 512) throw_last_error("GetLogicalDriveStrings");
  std::set<char> used;
  for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1) {
    char letter = static_cast<char>(*p);
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter + 32);
    used.insert(letter);
  }
  return available_drive_letter(used, start, end);
}

DiskSpace getDiskSpaceUsage(const std::string& path) {
  std::string root = path.size() == 1 ? path + ":" : path;
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  // GetDiskFreeSpace wants a root with its backslash.
  std::string query = root.size() == 2 && root[1] == ':' ? root + "\\" : root;
  if (!GetDiskFreeSpaceW(to_wide(query).c_str(), &sectors, &bytes, &free_clusters, &clusters)) {
    throw_last_error("GetDiskFreeSpace");
  }
  DiskSpace d;
  d.capacity = 1ULL * clusters * sectors * bytes;
  d.available = 1ULL * free_clusters * sectors * bytes;
  d.used = d.capacity - d.available;
  d.usage = d.capacity ? static_cast<double>(d.used) / static_cast<double>(d.capacity) : 0.0;
  log(LogLevel::kInfo,
      "Disk space usage for path '{}': {{'capacity': {}, 'available': {}, 'used': {}, 'usage': "
      "{}}}",
      root, d.capacity, d.available, d.used, py_float(d.usage));
  return d;
}

void mount(const std::string& dev, const std::string& mountpoint_given,
           const MountOptions& options) {
  check_mountpoint(mountpoint_given);
  std::string mountpoint = mountpoint_given;
  if (mountpoint == "dynamic") {
    auto letter = get_available_drive_letter();
    if (!letter) {
      throw RuntimeError("Dynamic mountpoint detection and no free mountpoint available");
    }
    mountpoint = *letter + ":";
  }
  NetworkMount plan =
      plan_network_mount(dev, options.username, options.password, options.domain, getHostname());
  try {
    cancel_connection(mountpoint);
    log(LogLevel::kNotice, "Mounting '{}' to '{}'", plan.remote, mountpoint);
    std::wstring local = to_wide(mountpoint), remote = to_wide(plan.remote);
    std::wstring user = plan.user ? to_wide(*plan.user) : L"";
    std::wstring password = plan.password ? to_wide(*plan.password) : L"";
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpLocalName = local.data();
    resource.lpRemoteName = remote.data();
    resource.lpProvider = nullptr;
    DWORD rc = WNetAddConnection2W(&resource, plan.password ? password.c_str() : nullptr,
                                   plan.user ? user.c_str() : nullptr, 0);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (rc != NO_ERROR) throw_win_error("WNetAddConnection2", rc);
  } catch (const std::exception& e) {
    log(LogLevel::kError, "Failed to mount '{}': {}", dev, e.what());
    throw RuntimeError("Failed to mount '" + dev + "': " + e.what());
  }
}

void umount(const std::string& mountpoint) {
  try {
    cancel_connection(mountpoint);
  } catch (const OSError&) {
    throw;
  } catch (const std::exception& e) {
    log(LogLevel::kError, "Failed to umount '{}': {}", mountpoint, e.what());
    throw RuntimeError("Failed to umount '" + mountpoint + "': " + e.what());
  }
}

}  // namespace zorv::system::win
