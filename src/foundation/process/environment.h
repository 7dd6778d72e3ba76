// The process environment behind one process-wide lock. Every read and write of
// the environment by this program goes through these functions (setenv racing
// with getenv crashes), and child processes get an explicit block built from a
// copy taken under the lock. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/threads/mutex.h"

namespace zorv {

// Name to value; sorted by name so that blocks and logs are reproducible.
using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

// The one lock. The helpers below take it themselves; hold it only to make
// several of them one step (it is not recursive, so call the raw libc functions
// while holding it, never these helpers).
Mutex& environment_lock();

// The value of `name`, or nothing when it is not set.
std::optional<std::string> get_environment_variable(std::string_view name);
// Sets `name` to `value` (overwrites). Throws ValueError for a name that is
// empty or holds "=" or NUL, or a value that holds NUL.
void set_environment_variable(std::string_view name, std::string_view value);
// Removes `name`; nothing happens when it is not set.
void unset_environment_variable(std::string_view name);
// A copy of the whole environment.
EnvironmentMap environment_copy();

// A "NAME=value" block for execve/posix_spawn, owning its strings. `data()`
// stays valid for the life of the block.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(const EnvironmentMap& environment);
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  char* const* data() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace zorv
