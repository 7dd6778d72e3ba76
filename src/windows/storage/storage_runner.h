// The command runner of the storage model: an argument vector (no shell),
// LC_ALL=C, LD_LIBRARY_PATH restored from LD_LIBRARY_PATH_ORIG, the script
// given on stdin (else the program's own stdin), stdout and stderr kept
// apart. Built on the system layer's process runner. Safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorv::windows::storage {

struct ToolOutput {
  std::string out;     // standard output only: what JSON is parsed from
  std::string err;     // standard error
  std::string output;  // standard error followed by standard output (logs, errors)
};

// Runs `argv` and returns its output. Throws RuntimeError "Command [...]
// failed: returncode=N output=..." for an exit status outside `accepted`,
// CommandNotFoundException when the tool is missing.
ToolOutput run_tool(const std::vector<std::string>& argv,
                    const std::optional<std::string>& input = std::nullopt,
                    const std::set<int>& accepted = {0});

// The argument list as the scripting language prints a list of texts.
std::string argv_repr(const std::vector<std::string>& argv);

}  // namespace zorv::windows::storage
