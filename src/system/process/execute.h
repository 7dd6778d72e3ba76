// `execute` and its companions: running a command under one contract (output
// as text lines, failure as a RuntimeError carrying exit code and output),
// `which` with its process-wide cache, the child environment of the system
// layer and `terminateProcess`. Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "foundation/value.h"
#include "system/process/process.h"

namespace zorv::system {

// Which exit codes besides 0 count as success.
struct AcceptedExitCodes {
  bool all = false;
  std::set<int> codes;
  static AcceptedExitCodes any() { return {true, {}}; }
  bool accepts(int code) const { return code == 0 || all || codes.count(code) > 0; }
};

// A pipeline of argument lists: each stage's output feeds the next one.
using PipelineSpec = std::vector<std::vector<std::string>>;
// The command as given: a command line (run by /bin/sh), an argument list,
// or a pipeline of argument lists (never through a shell).
using CommandSpec = std::variant<std::string, std::vector<std::string>, PipelineSpec>;
// How the command is shown in log lines and messages: the text, or the list
// in Python's repr form ("['ls', '-l']", "[['tar', 'c'], ['gzip']]").
std::string command_display(const CommandSpec& command);

struct ExecuteOptions {
  bool nowait = false;
  bool getHandle = false;
  AcceptedExitCodes ignoreExitCode;
  bool exitOnStderr = false;
  bool captureStderr = true;
  std::string encoding;  // empty: the locale's preferred encoding
  int64_t timeout = 0;   // seconds; 0 or less: none
  bool shell = true;
  std::optional<bool> waitForEnding;  // overrides nowait with its negation
  Environment env;                    // laid over the child environment
  std::string stdin_data;
  // Internal tool calls read /dev/null; the scripting interface keeps the
  // program's own stdin when no data is given.
  StdinMode stdin_without_data = StdinMode::kNull;
  // False for runs whose output is secret (an obscured password): the lines
  // are not logged.
  bool log_output = true;
};

// A readable output stream of a child started with getHandle. Reading to
// the end closes it; the child is reaped in the background.
class OutputHandle {
 public:
  OutputHandle(Child child);
  ~OutputHandle();
  // Up to `size` bytes (all when negative); empty at end.
  std::string read(int64_t size = -1);
  // One line including its "\n"; empty at end.
  std::string readline();
  // What is there, up to `size` bytes, waiting only while nothing is: the
  // buffered bytes, else one read of the stream. Empty at end. For showing
  // output live.
  std::string read_some(size_t size);
  // Waits for the child and returns its exit code as `execute` reports it.
  // Throws RuntimeError after close() handed the child to the reaper.
  int wait();
  void close();
  bool closed() const { return fd_ < 0; }
  int fileno() const { return fd_; }
  pid_t pid() const { return pid_; }

 private:
  bool fill();
  Child child_;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// The result of `execute`: lines (normal run and nowait, which gives none)
// or the output stream (getHandle).
struct ExecuteResult {
  std::vector<std::string> lines;
  std::shared_ptr<OutputHandle> handle;
};

// The general form behind the scripting interface. An argument list with
// shell=true runs without a shell (with a warning): handing the list to a
// shell would silently drop its arguments.
ExecuteResult execute(const CommandSpec& command, const ExecuteOptions& options = {});

// Runs an argument list (no shell) and returns the output lines. Internal
// callers use this: outside text never reaches a shell. stdin is /dev/null
// unless `options.stdin_data` is set.
std::vector<std::string> execute_argv(const std::vector<std::string>& argv,
                                      ExecuteOptions options = {});
// Runs a pipeline of argument lists under the same contract. Every stage's
// exit code must be accepted (a failing producer is a failure, not hidden
// behind a succeeding consumer); the first refused one is reported.
std::vector<std::string> execute_pipeline(const PipelineSpec& stages, ExecuteOptions options = {});
// Runs a command line through /bin/sh, for callers whose job is a command line.
std::vector<std::string> execute_shell(const std::string& command_line,
                                       ExecuteOptions options = {});

// Splits raw output at "\n" and decodes each piece on its own (bad bytes
// become U+FFFD). Empty output gives no lines; a final "\n" a last empty line.
std::vector<std::string> split_output_lines(std::string_view output, const std::string& encoding);
// Decodes text from `encoding` into UTF-8 with replacement characters.
std::string decode_text(std::string_view bytes, const std::string& encoding);
// The locale's preferred encoding ("utf-8" in place of "ascii").
std::string preferred_encoding();

// Full path of `cmd` on PATH, cached (100 entries, only hits). Throws
// CommandNotFoundException "Command '{cmd}' not found in PATH".
std::string which(const std::string& cmd);
// Drops the cache (tests only).
void clear_which_cache();

// The child environment of the system layer: built from `env` (or the
// process's own), with LC_ALL=C and/or the sbin directories appended to PATH.
Environment get_subprocess_environment(const Environment* env = nullptr, bool add_lc_all_C = false,
                                       bool add_path_sbin = false);

// Kills `processId` with SIGKILL. Throws ValueError "Process id must be
// given" without an id; OSError when the kill fails (after a warning).
void terminateProcess(std::optional<int64_t> processId);
// Kills a child of ours, never throws (used by time-outs).
void _terminateProcess(Child& child);

}  // namespace zorv::system
