// The platform-neutral half of `execute` on Windows: how a command is shown
// and turned into a command line, how the collected output becomes lines
// (code page 850, carriage returns removed, no final empty line), which exit
// codes count as success, and the texts of its failures. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::system::win {

// A command line (run through the system shell with `shell`) or an argument
// list.
using WinCommand = std::variant<std::string, std::vector<std::string>>;

// The command as it appears in log lines and messages: the text, or the list
// in the scripting language's repr form ("['cmd', '/c', 'dir']").
std::string command_display(const WinCommand& command);
// Python's repr of a text (single quotes unless the text holds one and no
// double quote).
std::string py_repr(std::string_view text);
// Python's str of a float: shortest round-trip digits, "2.0" not "2".
std::string py_float(double value);

// The command line Windows programs parse back into `argv` (the C runtime's
// quoting rules: blanks and tabs quoted, backslashes doubled only before a
// quote).
std::string join_command_line(const std::vector<std::string>& argv);

// Code page 850 (the console's OEM code page) to UTF-8; every byte maps.
std::string decode_cp850(std::string_view bytes);
// The output lines: split at every newline byte, each piece decoded from
// code page 850 with every carriage return removed; a last empty piece
// (output ending in a newline) is dropped.
std::vector<std::string> output_lines(std::string_view bytes);

// Which exit codes besides 0 count as success: all of them (`ignoreExitCode`
// true) or those of a list. A set or tuple of codes counts as none.
struct ExitCodePolicy {
  bool any = false;
  std::vector<int> codes;
  bool accepts(long code) const;
};

// "Command '{cmd}' failed ({exitCode}):\n{lines joined}".
std::string exit_code_failure(std::string_view display, long exit_code,
                              const std::vector<std::string>& lines);
// "Command '{cmd}' failed:\n{err}".
std::string general_failure(std::string_view display, std::string_view err);
// "Command '{cmd}' timed out atfer {seconds} seconds".
std::string timeout_failure(std::string_view display, double seconds);
// "Command '{cmd}' failed: {chunk}" (error output with exitOnStderr).
std::string stderr_failure(std::string_view display, std::string_view chunk);

}  // namespace zorv::system::win
