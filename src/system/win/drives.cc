#include "system/win/drives.h"

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "system/win/log.h"

namespace zorv::system::win {

namespace {
constexpr unsigned kDriveNoRootDir = 1;
}

std::string free_drive(std::string_view start_letter,
                       const std::function<unsigned(const std::string&)>& drive_type) {
  std::string start = ascii_lower(start_letter);
  if (start.size() == 1 && ascii_islower(start[0])) {
    for (char letter = start[0]; letter <= 'z'; ++letter) {
      std::string drive = std::string(1, letter) + ":";
      if (drive_type(drive) == kDriveNoRootDir) return drive;
    }
  }
  throw RuntimeError("No free drive available");
}

std::optional<std::string> available_drive_letter(const std::set<char>& used,
                                                  std::string_view start, std::string_view end) {
  if (start.empty() || end.empty()) return std::nullopt;
  for (int letter = static_cast<unsigned char>(start[0]);
       letter < static_cast<unsigned char>(end[0]); ++letter) {
    if (!used.contains(static_cast<char>(letter))) {
      std::string found(1, static_cast<char>(letter));
      log(LogLevel::kInfo, "Available drive letter '{}' found", found);
      return found;
    }
  }
  return std::nullopt;
}

void check_mountpoint(std::string_view mountpoint) {
  bool letter = mountpoint.size() == 2 && ascii_isalpha(mountpoint[0]) && mountpoint[1] == ':';
  if (letter || ascii_lower(mountpoint) == "dynamic") return;
  log(LogLevel::kError, "Invalid mountpoint '{}'", mountpoint);
  throw ValueError("Invalid mountpoint '" + std::string(mountpoint) + "'");
}

NetworkMount plan_network_mount(std::string_view dev, const std::string& username,
                                const std::string& password, const std::string& domain,
                                const std::string& computer_name) {
  std::string lowered = ascii_lower(dev);
  bool smb = lowered.starts_with("smb://") || lowered.starts_with("cifs://");
  bool dav = lowered.starts_with("webdavs://") || lowered.starts_with("https://");
  if (!smb && !dav) {
    throw NotImplementedError("Mounting fs type '" + std::string(dev) + "' not implemented");
  }
  NetworkMount plan;
  if (!password.empty()) {
    add_secret(password);
    plan.password = password;
  }
  if (dav) {
    std::string remote(dev);
    for (size_t at = ascii_lower(remote).find("webdavs://"); at != std::string::npos;
         at = ascii_lower(remote).find("webdavs://", at)) {
      remote.replace(at, 10, "https://");
      at += 8;
    }
    plan.remote = remote;
    if (!username.empty()) plan.user = username;
    return plan;
  }
  // ^(smb|cifs)://([^/]+/.+)$ without regard to case.
  std::string_view rest = dev.substr(dev.find("://") + 3);
  size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 >= rest.size() ||
      rest.find('\n') != std::string_view::npos) {
    throw ValueError("Bad smb/cifs uri '" + std::string(dev) + "'");
  }
  std::string_view share = rest.substr(slash + 1);
  share = share.substr(0, share.find('/'));
  plan.remote = "\\\\" + std::string(rest.substr(0, slash)) + "\\" + std::string(share);
  std::string user_domain = domain.empty() ? computer_name : domain;
  std::string user = username;
  if (auto first = user.find('\\'); first != std::string::npos) {
    user_domain = user.substr(0, first);
    user = user.substr(user.rfind('\\') + 1);
  }
  if (!user.empty()) plan.user = user_domain + "\\" + user;
  return plan;
}

}  // namespace zorv::system::win
