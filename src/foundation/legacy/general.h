// Odds and ends of the older general library and the version numbers of the
// two libraries. Safe from any thread, except set_remove_directory_fallback
// (call once at start-up).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::legacy {

// Version of the older general library ("zorv-lib").
inline constexpr const char* ZORV_LIB_VERSION = "4.3.9.6";
// Version of the common library ("zorv-common"); user agent and the
// "X-zorv-version" header carry it.
inline constexpr const char* ZORV_COMMON_VERSION = "4.3.41.3";

inline constexpr const char* RANDOM_DEVICE = "/dev/urandom";
inline constexpr std::string_view kRandomStringCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// `md5sum`: 32 lower-case hexadecimal digits; OSError when unreadable.
std::string md5sum(const std::string& filename);

// `randomString`: `length` code points of `characters`, drawn from the secure
// random source (these texts name files and serve as secrets). ValueError for
// empty `characters` with a positive length.
std::string randomString(int64_t length, std::string_view characters = kRandomStringCharacters);

// `getfqdn`: the fully qualified name of `name`, or of this host (after the
// ZORV_HOST_ID and ZORV_HOSTNAME variables). ValueError "Bad fqdn: '<name>'"
// when the result is no FQDN.
std::string getfqdn(std::string_view name = "");

// The runner removeDirectory falls back to (`rm -rf <dir>`): the system layer
// installs its `execute` here; argv only, no shell.
using CommandRunner = void (*)(const std::vector<std::string>& argv);
void set_remove_directory_fallback(CommandRunner runner);

// `removeDirectory`: removes the tree; a name that cannot be decoded makes it
// fall back to `rm -rf` through the installed runner. Other failures throw
// OSError.
void removeDirectory(const std::string& directory);

}  // namespace zorv::legacy
