// A shell on a new pseudo-terminal: the handles a remote terminal session
// drives. One PtyProcess per shell; read() may block and is meant for one
// reader thread, write()/set_size()/stop() may come from any thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threads/mutex.h"

namespace zorv::service::terminal {

inline constexpr int DEFAULT_ROWS = 30;
inline constexpr int DEFAULT_COLUMNS = 120;

// Splits `text` into words by POSIX shell quoting rules (no expansion).
// Throws ValueError "No closing quotation" / "No escaped character".
std::vector<std::string> split_shell_words(const std::string& text);

class PtyProcess {
 public:
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Up to `n` bytes of output; empty at the end of output. `timeout_ms` < 0
  // blocks; on time-out returns std::nullopt.
  std::optional<std::string> read(size_t n, int timeout_ms = -1);
  size_t write(const std::string& data);
  void set_size(int rows, int cols);
  // Ends the shell (hang-up, then kill) and reaps it. Idempotent.
  void stop();

 private:
  friend std::shared_ptr<PtyProcess> start_pty(
      const std::string&, int, int, const std::optional<std::string>&,
      const std::optional<std::map<std::string, std::string>>&);
  PtyProcess(pid_t pid, int master) : pid_(pid), master_(master) {}
  pid_t pid_;
  int master_;
  bool eof_seen_ = false;  // used by the one reader only
  Mutex stop_mutex_;
  bool stopped_ ZORV_GUARDED_BY(stop_mutex_) = false;
};

// Starts `shell` on a new pseudo-terminal of the given size (0 takes the
// defaults) in `cwd`, with the child environment updated by `env`, TERM
// defaulting to "xterm-256color" and SHELL set to the program. Throws
// RuntimeError "Failed to start pty with shell '{shell}': {error}".
std::shared_ptr<PtyProcess> start_pty(
    const std::string& shell, int rows = DEFAULT_ROWS, int cols = DEFAULT_COLUMNS,
    const std::optional<std::string>& cwd = std::nullopt,
    const std::optional<std::map<std::string, std::string>>& env = std::nullopt);

}  // namespace zorv::service::terminal
