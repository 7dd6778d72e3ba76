#include "service/terminal/terminal.h"

#include <dirent.h>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::service::terminal {

namespace {

using bus::Message;
using Clock = std::chrono::steady_clock;

logging::Logger& log() { return logging::get_logger(); }

Mutex g_terminals_lock;
std::map<std::string, std::shared_ptr<Terminal>>& registry() {
  static auto* terminals = new std::map<std::string, std::shared_ptr<Terminal>>();
  return *terminals;
}

// Session threads still running, so a stop can wait for them.
Mutex g_threads_mutex;
std::condition_variable g_threads_cv;
int g_threads ZORV_GUARDED_BY(g_threads_mutex) = 0;

int clamp(std::optional<int> value, int fallback, int maximum) {
  int v = value && *value ? *value : fallback;
  return std::clamp(v, 1, maximum);
}

std::optional<int> optional_int(const Value& v) {
  if (v.is_int()) return static_cast<int>(std::clamp<int64_t>(v.as_int(), -1000000, 1000000));
  return std::nullopt;
}

std::string home_directory() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

Message make(const char* cls, Map fields) { return Message::make(cls, fields); }

Map error_map(const std::string& text) {
  return Map{{"message", text}, {"code", Value()}, {"details", Value()}};
}

}  // namespace

std::shared_ptr<Terminal> Terminal::create(const Message& request, SendMessage send_message,
                                           std::string sender,
                                           std::optional<std::string> back_channel,
                                           std::optional<std::string> default_shell) {
  std::string back =
      back_channel && !back_channel->empty() ? *back_channel : bus::CONNECTION_SESSION_CHANNEL;
  std::string shell = default_shell && !default_shell->empty() ? *default_shell : "bash";
  return std::shared_ptr<Terminal>(
      new Terminal(request, std::move(send_message), std::move(sender), back, shell));
}

Terminal::Terminal(const Message& request, SendMessage send_message, std::string sender,
                   std::string back_channel, std::string default_shell)
    : request_(request),
      send_message_(std::move(send_message)),
      sender_(std::move(sender)),
      back_channel_(std::move(back_channel)),
      default_shell_(std::move(default_shell)),
      cwd_(home_directory()) {
  last_used_ = Clock::now();
  rows_ = clamp(optional_int(request.get("rows")), default_rows, max_rows);
  cols_ = clamp(optional_int(request.get("cols")), default_cols, max_cols);
}

Terminal::~Terminal() = default;

std::string Terminal::terminal_id() const {
  MutexLock lock(mutex_);
  return request_.get("terminal_id").as_string();
}

pid_t Terminal::pid() const {
  MutexLock lock(mutex_);
  return pty_ ? pty_->pid() : 0;
}

void Terminal::touch() { last_used_ = Clock::now(); }

void Terminal::send(Message message) {
  try {
    send_message_(message);
  } catch (const std::exception& e) {
    log().error("Failed to send terminal message: {}", e.what());
  }
}

Message Terminal::open_event() const {
  MutexLock lock(mutex_);
  return make("TerminalOpenEventMessage", Map{{"sender", sender_},
                                              {"channel", request_.response_channel()},
                                              {"ref_id", request_.id()},
                                              {"terminal_id", request_.get("terminal_id")},
                                              {"back_channel", back_channel_},
                                              {"rows", rows_.load()},
                                              {"cols", cols_.load()}});
}

void Terminal::spawn(std::function<void()> body) {
  {
    MutexLock lock(g_threads_mutex);
    ++g_threads;
  }
  std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      log().error("Terminal error: {}", e.what());
    }
    // Drop what the thread holds before it counts as ended: the session (and
    // with it a script's send function) must be gone once a stop has waited.
    body = nullptr;
    self.reset();
    MutexLock lock(g_threads_mutex);
    --g_threads;
    g_threads_cv.notify_all();
  }).detach();
}

void Terminal::start() {
  std::string shell, id;
  std::map<std::string, std::string> env;
  {
    MutexLock lock(mutex_);
    started_ = false;
    const Value& requested = request_.get("shell");
    shell = requested.is_string() && !requested.as_string().empty() ? requested.as_string()
                                                                    : default_shell_;
    id = request_.get("terminal_id").as_string();
    for (const auto& [k, v] : request_.get("env").as_map()) env[k] = v.as_string();
  }
  env["ZORV_TERMINAL_ID"] = id;
  const int rows = rows_, cols = cols_;
  const std::string cwd = cwd_;
  spawn([this, shell, rows, cols, cwd, env] {
    pthread_setname_np(pthread_self(), "start_pty_thread");
    const double delay = fork_delay;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::shared_ptr<PtyProcess> pty;
    std::optional<std::string> error;
    try {
      pty = start_pty(shell, rows, cols, cwd, env);
    } catch (const Exception& e) {
      error = e.message();
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      MutexLock lock(mutex_);
      pty_ = pty;
      start_error_ = error;
      started_ = true;
    }
    started_cv_.notify_all();
    if (pty && closing_) pty->stop();
  });
  spawn([this] { run_manager(); });
  spawn([this] { run_reader(); });
}

void Terminal::run_manager() {
  std::optional<std::string> error;
  {
    UniqueLock lock(mutex_);
    lock.wait(started_cv_, [&]() ZORV_REQUIRES(mutex_) { return started_; });
    error = start_error_;
  }
  if (error) {
    log().error("Failed to start pty: {}", *error);
    Message request = [&] {
      MutexLock lock(mutex_);
      return request_;
    }();
    send(make("TerminalErrorMessage",
              Map{{"sender", sender_},
                  {"channel", request.response_channel()},
                  {"ref_id", request.id()},
                  {"terminal_id", request.get("terminal_id")},
                  {"error", error_map("Failed to create new terminal: " + *error)}}));
    close();
    return;
  }
  log().info("PTY started with pid {}", pid());
  send(open_event());
  UniqueLock lock(mutex_);
  while (!closing_) {
    lock.wait_for(started_cv_, std::chrono::seconds(1));
    if (closing_) break;
    std::chrono::duration<double> idle = Clock::now() - last_used_.load();
    if (idle.count() > idle_timeout) {
      lock.unlock();
      log().info("Terminal idle timeout");
      close();
      return;
    }
  }
}

void Terminal::run_reader() {
  std::shared_ptr<PtyProcess> pty;
  {
    UniqueLock lock(mutex_);
    lock.wait(started_cv_, [&]() ZORV_REQUIRES(mutex_) { return started_; });
    if (start_error_) return;
    pty = pty_;
  }
  try {
    while (pty && !closing_) {
      auto data = pty->read(pty_reader_block_size, 200);
      if (!data) continue;  // poll time-out: look at the closing flag again
      if (data->empty()) {
        log().debug("Terminal IO error: {}", "end of output");
        break;
      }
      if (closing_) break;
      touch();
      Message request = [&] {
        MutexLock lock(mutex_);
        return request_;
      }();
      send(make("TerminalDataReadMessage", Map{{"sender", sender_},
                                               {"channel", request.response_channel()},
                                               {"terminal_id", request.get("terminal_id")},
                                               {"data", Value::bytes(std::move(*data))}}));
    }
  } catch (const OSError& e) {
    log().debug("Terminal IO error: {}", e.what());
  } catch (const std::exception& e) {
    log().debug("Terminal error: {}", e.what());
    if (!closing_) log().error("Terminal error: {}", e.what());
  }
  if (!closing_) close();
}

void Terminal::run_writer() {
  UniqueLock lock(mutex_);
  while (true) {
    lock.wait_for(writes_cv_, std::chrono::milliseconds(500),
                  [&]() ZORV_REQUIRES(mutex_) { return !writes_.empty() || closing_; });
    if (writes_.empty()) {
      if (closing_ || !pty_) break;
      continue;
    }
    std::string data = std::move(writes_.front());
    writes_.pop_front();
    auto pty = pty_;
    lock.unlock();
    try {
      if (pty && !closing_) pty->write(data);
    } catch (const std::exception& e) {
      log().debug("Terminal IO error: {}", e.what());
    }
    lock.lock();
  }
  writer_running_ = false;
}

void Terminal::set_size(std::optional<int> rows, std::optional<int> cols) {
  rows_ = clamp(rows, default_rows, max_rows);
  cols_ = clamp(cols, default_cols, max_cols);
  std::shared_ptr<PtyProcess> pty;
  {
    MutexLock lock(mutex_);
    pty = pty_;
  }
  if (pty) pty->set_size(rows_, cols_);
}

void Terminal::reuse(const Message& request) {
  {
    MutexLock lock(mutex_);
    request_ = request;
  }
  auto rows = optional_int(request.get("rows")), cols = optional_int(request.get("cols"));
  int want_rows = clamp(rows, default_rows, max_rows),
      want_cols = clamp(cols, default_cols, max_cols);
  // The same size again would not make the shell redraw for the new viewer.
  if (want_rows == rows_ && want_cols == cols_) set_size(want_rows - 1, want_cols);
  set_size(want_rows, want_cols);
  touch();
  send(open_event());
}

void Terminal::process_message(const Message& message) {
  touch();
  if (message.is_a("TerminalDataWriteMessage")) {
    MutexLock lock(mutex_);
    if (closing_ || !pty_) return;
    writes_.push_back(message.get("data").as_bytes());
    if (!writer_running_) {
      writer_running_ = true;
      spawn([this] { run_writer(); });
    }
    writes_cv_.notify_all();
  } else if (message.is_a("TerminalResizeRequestMessage")) {
    set_size(optional_int(message.get("rows")), optional_int(message.get("cols")));
    send(make("TerminalResizeEventMessage", Map{{"sender", sender_},
                                                {"channel",
                                                 [&] {
                                                   MutexLock lock(mutex_);
                                                   return request_.response_channel();
                                                 }()},
                                                {"ref_id", message.id()},
                                                {"terminal_id", message.get("terminal_id")},
                                                {"rows", rows_.load()},
                                                {"cols", cols_.load()}}));
  } else if (message.is_a("TerminalCloseRequestMessage")) {
    close(&message);
  } else {
    log().warning("Received invalid message type {}", py_repr_string(message.type()));
  }
}

void Terminal::close(const Message* message, bool use_terminals_lock) {
  if (closing_.exchange(true)) return;
  log().info("Close terminal");
  started_cv_.notify_all();
  writes_cv_.notify_all();
  try {
    // Leave the registry before announcing the close: a requester that sees
    // the close event and opens the same id again gets a new session, never
    // this ending one. Only this session's own entry is removed.
    const std::string id = terminal_id();
    auto leave_registry = [&] {
      auto it = registry().find(id);
      if (it != registry().end() && it->second.get() == this) registry().erase(it);
    };
    if (use_terminals_lock) {
      MutexLock lock(g_terminals_lock);
      leave_registry();
    } else {
      leave_registry();
    }
    if (!close_event_sent_.exchange(true)) {
      Message request = [&] {
        MutexLock lock(mutex_);
        return request_;
      }();
      Map fields{{"sender", sender_},
                 {"channel", request.response_channel()},
                 {"terminal_id", request.get("terminal_id")}};
      if (message) fields.set("ref_id", message->id());
      send(make("TerminalCloseEventMessage", fields));
    }
    std::shared_ptr<PtyProcess> pty;
    {
      MutexLock lock(mutex_);
      pty = pty_;
    }
    if (pty) pty->stop();
  } catch (const std::exception& e) {
    log().error("Failed to close terminal: {}", e.what());
  }
  MutexLock lock(mutex_);
  pty_.reset();
}

std::optional<std::string> Terminal::get_cwd() const {
  const pid_t root = pid();
  if (root <= 0) return std::nullopt;
  auto read_cwd = [](pid_t p) -> std::optional<std::string> {
    char buf[4096];
    std::string link = fmt::format("/proc/{}/cwd", p);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  };
  std::optional<std::string> cwd = read_cwd(root);
  if (!cwd) return std::nullopt;
  // Children by parent, from the process table.
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream stat(fmt::format("/proc/{}/stat", p));
      std::string line;
      std::getline(stat, line);
      auto close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      char state;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2)
        children.emplace(ppid, p);
    }
    closedir(d);
  }
  std::vector<pid_t> queue{root};
  for (size_t i = 0; i < queue.size() && i < 4096; ++i) {
    auto [lo, hi] = children.equal_range(queue[i]);
    for (auto it = lo; it != hi; ++it) {
      queue.push_back(it->second);
      if (auto c = read_cwd(it->second)) cwd = c;
    }
  }
  return cwd;
}

Mutex& terminals_lock() { return g_terminals_lock; }

void add_terminal(const std::shared_ptr<Terminal>& terminal) {
  MutexLock lock(g_terminals_lock);
  registry()[terminal->terminal_id()] = terminal;
}

std::vector<std::string> terminal_ids() {
  MutexLock lock(g_terminals_lock);
  std::vector<std::string> ids;
  for (const auto& [id, t] : registry()) ids.push_back(id);
  return ids;
}

std::shared_ptr<Terminal> find_terminal(const std::string& terminal_id) {
  MutexLock lock(g_terminals_lock);
  auto it = registry().find(terminal_id);
  return it == registry().end() ? nullptr : it->second;
}

void remove_terminal(const std::string& terminal_id) {
  MutexLock lock(g_terminals_lock);
  registry().erase(terminal_id);
}

void process_messagebus_message(const Message& message, const SendMessage& send_message,
                                const std::string& sender,
                                const std::optional<std::string>& back_channel) {
  log().trace("Processing message: {}", message.debug_form());
  const std::string id =
      message.has_field("terminal_id") ? message.get("terminal_id").as_string() : std::string();
  std::shared_ptr<Terminal> terminal = find_terminal(id);
  const bool existed = terminal != nullptr;
  try {
    if (message.is_a("TerminalOpenRequestMessage")) {
      if (!terminal) {
        terminal = Terminal::create(message, send_message, sender, back_channel);
        {
          MutexLock lock(g_terminals_lock);
          registry()[id] = terminal;
        }
        log().notice("Opening terminal {} for {}", id, message.sender());
        terminal->start();
      } else {
        log().notice("Joining terminal {} for {}", id, message.sender());
        terminal->reuse(message);
      }
    } else if (terminal) {
      if (message.is_a("TerminalDataWriteMessage") ||
          message.is_a("TerminalResizeRequestMessage") ||
          message.is_a("TerminalCloseRequestMessage")) {
        if (message.is_a("TerminalCloseRequestMessage"))
          log().notice("Closing terminal {} for {}", id, message.sender());
        terminal->process_message(message);
      } else {
        throw ValueError(fmt::format("Invalid message type {} received", message.class_name()));
      }
    } else {
      throw RuntimeError(fmt::format("Terminal {} not found", id));
    }
  } catch (const std::exception& e) {
    const std::string text = dynamic_cast<const Exception*>(&e)
                                 ? static_cast<const Exception&>(e).message()
                                 : std::string(e.what());
    log().warning("Failed to process terminal message: {}", text);
    try {
      send_message(make("TerminalErrorMessage",
                        Map{{"sender", sender},
                            {"channel", message.response_channel()},
                            {"ref_id", message.id()},
                            {"terminal_id", id.empty() ? std::string("-") : id},
                            {"error", error_map((existed ? "Terminal error: "
                                                         : "Failed to create new terminal: ") +
                                                text)}}));
    } catch (const std::exception& send_error) {
      log().error("Failed to send terminal error: {}", send_error.what());
    }
    if (terminal) terminal->close();
  }
}

void stop_running_terminals(double wait_seconds) {
  // The sessions leave the registry first and are closed without the lock:
  // a close sends its close event, and a sender may wait for the bus thread,
  // which may itself be waiting for this lock to look up a session.
  std::map<std::string, std::shared_ptr<Terminal>> running;
  {
    MutexLock lock(g_terminals_lock);
    running.swap(registry());
  }
  for (auto& [id, t] : running) t->close(nullptr, false);
  UniqueLock lock(g_threads_mutex);
  lock.wait_for(g_threads_cv, std::chrono::duration<double>(wait_seconds),
                []() ZORV_REQUIRES(g_threads_mutex) { return g_threads == 0; });
}

}  // namespace zorv::service::terminal
