// The macOS variant of the system layer: the hardware inventory from
// system_profiler, sysctl and ioreg, the login sessions, and SMB and WebDAV
// mounts through mount_smbfs and mount_webdav answering their prompts on a
// pseudo-terminal. POSIX code, built and tested on Linux too; the system
// layer's hardwareInventory, getActiveSessionIds, mount and is_mounted hand
// over to it when the platform name is "darwin". Safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv::system::mac {

// Hardware trees: nested maps of texts; paths join keys with "//".
void set_tree_value(Value& mydict, const std::vector<std::string>& key_list,
                    const std::string& last_key, const Value& value);
// The value at `key_string`, null when a key is missing.
Value get_tree_value(const Value& mydict, std::string_view key_string);
Value parse_profiler_output(const std::vector<std::string>& lines);
// ValueError for a line without ":".
Value parse_sysctl_output(const std::vector<std::string>& lines);
Value parse_ioreg_output(const std::vector<std::string>& lines);

// The tools' output the inventory maps (tests hand in recorded output).
struct Sources {
  std::vector<std::string> profiler, sysctl, ioreg;
};
Sources gather_sources();
Value map_inventory(const Value& config, const Sources& sources);
Value hardwareInventory(const Value& config);

// Always [1].
std::vector<std::string> getActiveSessionIds();

// Whether `mount` lists the device or mount point (any case).
bool is_mounted(const std::string& devOrMountpoint);
// Parses one line of `mount`: device, mount point; false when it is none.
bool parse_mount_line(std::string_view line, std::string& device, std::string& mountpoint);

// The argument list that mounts `dev` (the scheme and address checks of mount):
// ValueError "Cannot mount unknown fs type '{dev}'" and "Bad {scheme} uri
// '{dev}'". The user part of an SMB address is percent-encoded, so that
// neither a password (after ":") nor "@" or "/" can be smuggled into it.
struct MountCommand {
  std::vector<std::string> argv;
  bool webdav = false;
  std::string username, password;
};
MountCommand mount_command(const std::string& dev, const std::string& mountpoint,
                           const Value& options);
// Mounts an SMB or WebDAV share (options "username" and "password").
// RuntimeError "Failed to mount '{dev}': {err}".
void mount(const std::string& dev, const std::string& mountpoint, const Value& options = Value());
// How long mount waits for each prompt and for the tool's end (tests
// shorten it).
void set_prompt_timeout(std::chrono::milliseconds timeout);

}  // namespace zorv::system::mac
