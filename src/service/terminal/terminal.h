// Remote terminal sessions driven by message-bus records: a registry of
// sessions by terminal id, each running a shell on a pseudo-terminal with a
// start thread, a reader, a writer and an idle watch. Records go out through
// the send function the caller gives (the bus client's send). All functions
// are safe from any thread; a session's threads keep it alive until they end,
// and stop_running_terminals() waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threads/mutex.h"
#include "service/bus/message.h"
#include "service/terminal/pty.h"

namespace zorv::service::terminal {

using SendMessage = std::function<void(const bus::Message&)>;

class Terminal : public std::enable_shared_from_this<Terminal> {
 public:
  static constexpr int default_rows = 30;
  static constexpr int default_cols = 120;
  static constexpr int max_rows = 100;
  static constexpr int max_cols = 300;
  static constexpr size_t pty_reader_block_size = 16384;
  // Settings a test may change before sessions start.
  static inline std::atomic<double> idle_timeout{28800.0};
  static inline std::atomic<double> fork_delay{0.0};

  // `request` must be a TerminalOpenRequestMessage. Starts nothing.
  static std::shared_ptr<Terminal> create(const bus::Message& request, SendMessage send_message,
                                          std::string sender = bus::CONNECTION_USER_CHANNEL,
                                          std::optional<std::string> back_channel = std::nullopt,
                                          std::optional<std::string> default_shell = std::nullopt);
  ~Terminal();

  std::string terminal_id() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Shell pid, or 0 before the start and after the close.
  pid_t pid() const;

  void start();
  void reuse(const bus::Message& request);
  void set_size(std::optional<int> rows = std::nullopt, std::optional<int> cols = std::nullopt);
  void process_message(const bus::Message& message);
  void close(const bus::Message* message = nullptr, bool use_terminals_lock = true);
  bool closing() const { return closing_; }
  // Working directory of the shell's last readable descendant, or of the shell.
  std::optional<std::string> get_cwd() const;

 private:
  Terminal(const bus::Message& request, SendMessage send_message, std::string sender,
           std::string back_channel, std::string default_shell);
  void touch();
  void send(bus::Message message);
  bus::Message open_event() const;
  void run_manager();
  void run_reader();
  void run_writer();
  void spawn(std::function<void()> body);

  mutable Mutex mutex_;
  std::condition_variable started_cv_;
  bus::Message request_;
  SendMessage send_message_;
  std::string sender_;
  std::string back_channel_;
  std::string default_shell_;
  std::string cwd_;
  std::atomic<int> rows_{default_rows}, cols_{default_cols};
  std::atomic<std::chrono::steady_clock::time_point> last_used_;
  std::shared_ptr<PtyProcess> pty_;
  bool started_ ZORV_GUARDED_BY(mutex_) = false;
  std::optional<std::string> start_error_ ZORV_GUARDED_BY(mutex_);
  std::atomic<bool> closing_{false};
  std::atomic<bool> close_event_sent_{false};
  std::deque<std::string> writes_ ZORV_GUARDED_BY(mutex_);
  bool writer_running_ ZORV_GUARDED_BY(mutex_) = false;
  std::condition_variable writes_cv_;
};

// Registry of running sessions, guarded by terminals_lock() (a plain lock:
// the functions below take it themselves, so never call them holding it).
Mutex& terminals_lock();
std::vector<std::string> terminal_ids();
// Registers `terminal` under its terminal id (replacing an entry of that id).
void add_terminal(const std::shared_ptr<Terminal>& terminal);
std::shared_ptr<Terminal> find_terminal(const std::string& terminal_id);
void remove_terminal(const std::string& terminal_id);

// Handles any terminal record (see the session rules); failures are answered
// with a TerminalErrorMessage, never thrown.
void process_messagebus_message(const bus::Message& message, const SendMessage& send_message,
                                const std::string& sender = bus::CONNECTION_USER_CHANNEL,
                                const std::optional<std::string>& back_channel = std::nullopt);

// Closes every session and waits (up to `wait_seconds`) until their threads end.
void stop_running_terminals(double wait_seconds = 5.0);

}  // namespace zorv::service::terminal
