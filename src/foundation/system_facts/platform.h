// Which operating system and which Linux distribution family is running.
// Distribution facts come from the os-release file and are read once per
// process (first use); safe from any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// "linux", "windows" or "darwin": the running system's name, unless one was
// set with set_platform_name.
const char* platform_name();
// Makes platform_name() answer `name` ("darwin" selects the macOS variants
// on any POSIX system: tests); an empty name restores the running system's.
// ValueError for other names than "linux" and "darwin".
void set_platform_name(std::string_view name);
bool is_linux();
bool is_windows();
bool is_macos();
bool is_unix();
bool is_posix();

// True when the lsb-release file is a regular file mentioning "Univention".
bool is_ucs();

// ID, VERSION and VERSION_ID of the os-release file. Throws OSError when the
// file is missing and KeyError when the key is absent.
std::string linux_distro_id();
std::string linux_distro_version();
std::string linux_distro_version_id();
// ID plus the words of ID_LIKE.
std::set<std::string> linux_distro_id_like();
// True when any member of linux_distro_id_like() contains any of `search`.
bool linux_distro_id_like_contains(const std::vector<std::string>& search);
bool is_deb_based();
bool is_rpm_based();
bool is_pacman_based();

// Parses os-release text (shell-style assignments, quotes removed).
std::vector<std::pair<std::string, std::string>> parse_os_release(std::string_view text);
// Forgets the cached facts (tests).
void reset_distribution_cache();

}  // namespace zorv
