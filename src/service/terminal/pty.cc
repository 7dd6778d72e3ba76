#include "service/terminal/pty.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/process/child_process.h"
#include "foundation/system_facts/subprocess_environment.h"
#include "foundation/threads/mutex.h"

namespace zorv::service::terminal {

std::vector<std::string> split_shell_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (++i >= text.size()) throw ValueError("No escaped character");
      word += text[i];
      in_word = true;
    } else if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) throw ValueError("No closing quotation");
      word += text.substr(i + 1, close - i - 1);
      i = close;
      in_word = true;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\'))
          ++j;
        word += text[j];
      }
      if (j >= text.size()) throw ValueError("No closing quotation");
      i = j;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

PtyProcess::~PtyProcess() {
  stop();
  if (master_ >= 0) close(master_);
}

std::optional<std::string> PtyProcess::read(size_t n, int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r < 0) OSError::raise(errno);
  std::string buf(n, '\0');
  ssize_t got;
  do {
    got = ::read(master_, buf.data(), n);
  } while (got < 0 && errno == EINTR);
  // The shell side closing shows as EIO on Linux: the end of output. The
  // kernel hands the last output over asynchronously, so EIO can come before
  // it: look once more after a moment so the shell's final lines are not lost.
  if (got < 0 && errno == EIO) {
    if (eof_seen_) return std::string();
    eof_seen_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return read(n, 0).value_or(std::string());
  }
  eof_seen_ = false;
  if (got < 0) OSError::raise(errno);
  buf.resize(static_cast<size_t>(got));
  return buf;
}

size_t PtyProcess::write(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(master_, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) OSError::raise(errno);
    done += static_cast<size_t>(w);
  }
  return done;
}

void PtyProcess::set_size(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) OSError::raise(errno);
}

void PtyProcess::stop() {
  MutexLock lock(stop_mutex_);
  if (stopped_ || pid_ <= 0) return;
  stopped_ = true;
  kill(pid_, SIGHUP);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::shared_ptr<PtyProcess> start_pty(
    const std::string& shell, int rows, int cols, const std::optional<std::string>& cwd,
    const std::optional<std::map<std::string, std::string>>& env) {
  if (rows <= 0) rows = DEFAULT_ROWS;
  if (cols <= 0) cols = DEFAULT_COLUMNS;
  logging::get_logger().info("Starting new pty with shell {}, rows {}, cols {}, cwd {}",
                             py_repr_string(shell), rows, cols,
                             cwd ? py_repr_string(*cwd) : std::string("None"));
  auto fail = [&](const std::string& why) -> std::shared_ptr<PtyProcess> {
    throw RuntimeError(fmt::format("Failed to start pty with shell '{}': {}", shell, why));
  };
  std::vector<std::string> words;
  try {
    words = split_shell_words(shell);
  } catch (const Exception& e) {
    return fail(e.message());
  }
  if (words.empty()) return fail("no program given");

  EnvironmentMap environment = get_subprocess_environment();
  if (env)
    for (const auto& [k, v] : *env) environment[k] = v;
  if (!environment.contains("TERM")) environment["TERM"] = "xterm-256color";
  environment["SHELL"] = words[0];
  // Found before forking (the child may only make async-signal-safe calls). A
  // name with "/" goes to execve as is, so its own errno reaches the caller.
  std::string program = words[0].find('/') != std::string::npos
                            ? words[0]
                            : find_program(words[0], environment).value_or("");
  if (program.empty())
    return fail(fmt::format("[Errno 2] No such file or directory: {}", py_repr_string(words[0])));

  std::vector<std::string> env_texts;
  for (const auto& [k, v] : environment) env_texts.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child reports a failed exec through this pipe; a clean exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    int err = errno;
    close(report[0]);
    close(report[1]);
    return fail(std::strerror(err));
  }
  if (pid == 0) {
    close(report[0]);
    if (cwd && chdir(cwd->c_str()) != 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  auto pty = std::shared_ptr<PtyProcess>(new PtyProcess(pid, master));
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    pty->stop();
    return fail(fmt::format(
        "[Errno {}] {}: {}", child_errno, std::strerror(child_errno),
        py_repr_string(child_errno == ENOENT || child_errno == EACCES ? words[0] : *cwd)));
  }
  return pty;
}

}  // namespace zorv::service::terminal
