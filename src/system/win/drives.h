// The platform-neutral half of the Windows drives and network drives: the
// drive-letter walks and the checks and parsing that `mount` does before
// it touches the network. Pure functions, safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zorv::system::win {

// getFreeDrive: the first letter from `start_letter` (lower-cased) to "z"
// whose root has no volume (`drive_type("g:")` is 1, DRIVE_NO_ROOT_DIR), as
// "g:". RuntimeError "No free drive available" when none is free or the start
// is not one of the 26 letters.
std::string free_drive(std::string_view start_letter,
                       const std::function<unsigned(const std::string&)>& drive_type);

// get_available_drive_letter: the first letter from `start` up to but not
// including `end` that is not in `used` (lower-case letters), bare.
std::optional<std::string> available_drive_letter(const std::set<char>& used,
                                                  std::string_view start = "c",
                                                  std::string_view end = "z");

// A letter with its colon, either case, or "dynamic" in any case; else
// ValueError "Invalid mountpoint '{mountpoint}'" (after the error log).
void check_mountpoint(std::string_view mountpoint);

// What `mount` connects: the remote name and the credentials (none: the
// caller's own).
struct NetworkMount {
  std::string remote;
  std::optional<std::string> user;
  std::optional<std::string> password;
};
// The scheme checks and argument list of `mount`: NotImplementedError "Mounting fs type '{dev}' not
// implemented" for other schemes than smb, cifs, webdavs and https;
// ValueError "Bad smb/cifs uri '{dev}'" for an SMB address without a share.
// Empty user names and passwords count as none; `domain` empty means
// `computer_name`; "DOMAIN\user" gives its own domain.
NetworkMount plan_network_mount(std::string_view dev, const std::string& username,
                                const std::string& password, const std::string& domain,
                                const std::string& computer_name);

}  // namespace zorv::system::win
