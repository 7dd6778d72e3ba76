// The foundation's one way to start a program and collect its result: an
// argument vector (never a shell), posix_spawn, stdin fed from memory or
// /dev/null, stdout and stderr captured separately, an optional time limit.
// The child gets an explicit environment: the cleaned child environment of
// get_subprocess_environment() unless the caller passes one. Safe from any
// thread; each call waits for its own child only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/process/environment.h"

namespace zorv {

struct ChildOptions {
  // Written to the child's stdin, which is then closed; /dev/null without it.
  std::optional<std::string> input;
  // Seconds; the child is killed (SIGKILL) when it runs longer. 0: no limit.
  double timeout = 0;
  // The child's whole environment; the cleaned child environment without it.
  std::optional<EnvironmentMap> environment;
};

struct ChildResult {
  int exit_code = 0;  // negative signal number when killed by a signal
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Finds `program` (as is when it holds "/", else in the ":"-separated
// `path`, an empty entry meaning "."). Returns nothing when there is no
// executable regular file of that name. No cache.
std::optional<std::string> find_program(std::string_view program, std::string_view path);
// The same on the PATH of `environment` ("/usr/bin:/bin" without one).
std::optional<std::string> find_program(std::string_view program,
                                        const EnvironmentMap& environment);

// Runs `argv` and waits for it. Throws ValueError for an empty argv,
// OSError(ENOENT, ..., argv[0]) when the program is not found, and OSError for
// other start failures. A time-out is reported in the result, not thrown.
[[nodiscard]] ChildResult run_child(const std::vector<std::string>& argv,
                                    const ChildOptions& options = {});

}  // namespace zorv
