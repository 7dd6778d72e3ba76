// The one way this program starts external processes: posix_spawn with
// close-on-exec pipes, standard streams chosen per run, environment given
// whole or built from the cleaned child environment, optional process group.
// `run` drains stdout and stderr with poll, feeds stdin without blocking and
// closes it, and kills the child (its group) on a time-out. Programs are
// found through PATH (of the child's environment), so tests can put stub
// tools first. Every function here is safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/process/child_process.h"

namespace zorv::system {

// Variable name -> value.
using Environment = std::map<std::string, std::string>;

// The process's own environment (read under the process-wide environment lock).
Environment current_environment();
// The environment every child receives: a copy of `base` (or of the process's
// own environment) without the variables that must not leak into children.
Environment child_environment(const Environment* base = nullptr);

enum class StdinMode {
  kNull,     // /dev/null: tools never wait on the console (the default)
  kInherit,  // the program's own standard input
  kPipe,     // `stdin_data` is written, then the pipe is closed
  kKeepOpen  // a pipe that the caller owns (Child::stdin_fd)
};

enum class OutputMode {
  kPipe,     // collected by `run` (or readable from Child)
  kMerge,    // stderr only: into the stdout pipe
  kNull,     // /dev/null
  kInherit,  // the program's own stream
};

// One process to start. argv[0] without "/" is looked up in PATH of the
// child's environment (the one given, else the process's own).
struct SpawnOptions {
  std::vector<std::string> argv;
  std::optional<Environment> env;  // whole environment; nullopt = child_environment()
  StdinMode stdin_mode = StdinMode::kNull;
  std::string stdin_data;
  OutputMode stdout_mode = OutputMode::kPipe;
  int stdout_fd = -1;  // >= 0: this descriptor (kept by the caller) is stdout; stdout_mode ignored
  OutputMode stderr_mode = OutputMode::kPipe;
  bool new_process_group = false;  // the child leads its own group (killed as a whole)
  std::string working_directory;   // empty: inherit
  // Non-empty: standard input and output are this file (a terminal), opened
  // by the child without making it the controlling terminal. Overrides
  // stdin_mode and stdout_mode.
  std::string terminal;
};

class Child;
namespace internal {
// spawn() with stdin taken from `stdin_fd` (when >= 0) and the child put into
// process group `pgroup` (0: its own, -1: ours). For pipelines.
Child spawn_stage(const SpawnOptions& options, int stdin_fd, pid_t pgroup);
}  // namespace internal

// A started process. Owns the parent ends of its pipes. Destroying a Child
// that has not been waited for hands it to a background reaper (no zombie).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool process_group() const { return group_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  // Gives up ownership of a pipe end (the caller closes it).
  int release_stdin();
  int release_stdout();
  int release_stderr();
  void close_stdin();

  // Exit code, or the negated signal number when a signal ended it.
  int wait();
  // The exit code when the child has ended, without blocking.
  std::optional<int> poll();
  bool finished() const { return exit_code_.has_value(); }
  // Sends `signal` to the child, or to its whole group when it leads one.
  // Returns false (errno set) when that fails.
  bool kill(int signal);
  // Stops owning the process: a background reaper waits for it.
  void detach();

 private:
  friend Child internal::spawn_stage(const SpawnOptions& options, int stdin_fd, pid_t pgroup);
  void close_pipes();
  pid_t pid_ = -1;
  bool group_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> exit_code_;
};

// Starts one process. Throws CommandNotFoundException ("Command '{argv0}'
// not found in PATH") when argv[0] cannot be found, OSError when the start
// fails otherwise, ValueError for an empty argv.
[[nodiscard]] Child spawn(const SpawnOptions& options);

enum class Stream { kStdout, kStderr };

struct RunOptions {
  // Wall-clock limit; zero or less: none. On expiry the child (its group
  // when it leads one) is killed with SIGKILL, waited for, and TimeoutError
  // thrown unless `on_timeout` throws first.
  std::chrono::milliseconds timeout{0};
  // Called for every chunk read, stdout before stderr within one pass. May
  // throw: the pipes are then closed and the child waited for (a time-out
  // kill only after a time-out) before the exception leaves `run`.
  std::function<void(Stream, std::string_view)> on_output;
  // Called on time-out after the kill, with the elapsed time; may throw.
  std::function<void(std::chrono::duration<double>)> on_timeout;
};

struct Completed {
  int exit_code = 0;            // last stage's for a pipeline; -signal after a signal
  std::vector<int> exit_codes;  // every stage's, in order
  std::string out;              // collected only without `on_output`
  std::string err;
};

// Starts, feeds stdin, drains output and waits. With `on_output` nothing is
// collected into Completed.out/err.
[[nodiscard]] Completed run(const SpawnOptions& spawn_options, const RunOptions& options = {});

// A pipeline: stdout of each stage feeds the next stage's stdin. The first
// stage's stdin follows its own options; the last stage's stdout is
// collected; every stage's stderr is collected into one stream unless its
// options say otherwise. With the first stage's new_process_group all
// stages share one group; a time-out kills every stage.
[[nodiscard]] Completed run_pipeline(const std::vector<SpawnOptions>& stages,
                                     const RunOptions& options = {});

// The full path of `program` in a ":"-separated path (no cache); the
// foundation's search, shared by every runner.
using zorv::find_program;

// Shell-style quoting of one word, for log lines and for handing an argument
// list to a shell as one command line ("a b" -> 'a b').
std::string shell_quote(std::string_view word);
std::string shell_join(const std::vector<std::string>& argv);

}  // namespace zorv::system
