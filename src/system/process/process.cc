#include "system/process/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/process/spawn.h"
#include "foundation/system_facts/subprocess_environment.h"
#include "foundation/text/ascii.h"

namespace zorv::system {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

using zorv::internal::exit_code_of;

struct Pipe {
  int read = -1;
  int write = -1;
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) OSError::raise(errno);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string path_of(const Environment& env) {
  auto it = env.find("PATH");
  if (it != env.end()) return it->second;
  return "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

Environment current_environment() {
  EnvironmentMap copy = environment_copy();  // under the process-wide lock
  return Environment(copy.begin(), copy.end());
}

Environment child_environment(const Environment* base) {
  std::optional<EnvironmentMap> given;
  if (base) given = EnvironmentMap(base->begin(), base->end());
  EnvironmentMap env = zorv::get_subprocess_environment(std::move(given));
  return Environment(env.begin(), env.end());
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  bool safe = true;
  for (char c : word) {
    if (!(ascii_isalnum(c) || std::strchr("@%+=:,./-_", c))) {
      safe = false;
      break;
    }
  }
  if (safe) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}

std::string shell_join(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += shell_quote(a);
  }
  return out;
}

// ---- Child ----

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0 && !exit_code_) detach();
    close_pipes();
    pid_ = std::exchange(o.pid_, -1);
    group_ = o.group_;
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    stdout_fd_ = std::exchange(o.stdout_fd_, -1);
    stderr_fd_ = std::exchange(o.stderr_fd_, -1);
    exit_code_ = std::exchange(o.exit_code_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  close_pipes();
  if (pid_ > 0 && !exit_code_) detach();
}

void Child::close_pipes() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

int Child::release_stdin() { return std::exchange(stdin_fd_, -1); }
int Child::release_stdout() { return std::exchange(stdout_fd_, -1); }
int Child::release_stderr() { return std::exchange(stderr_fd_, -1); }

void Child::close_stdin() { close_fd(stdin_fd_); }

int Child::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) OSError::raise(errno);
  }
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

std::optional<int> Child::poll() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) exit_code_ = exit_code_of(status);
  return exit_code_;
}

bool Child::kill(int signal) {
  if (pid_ <= 0 || exit_code_) {
    errno = ESRCH;
    return false;
  }
  if (group_ && ::kill(-pid_, signal) == 0) return true;
  return ::kill(pid_, signal) == 0;
}

void Child::detach() {
  if (pid_ > 0 && !exit_code_) reap_in_background(pid_);
  pid_ = -1;
}

// ---- spawn ----

Child spawn(const SpawnOptions& options) {
  return internal::spawn_stage(options, -1, options.new_process_group ? 0 : -1);
}

Child internal::spawn_stage(const SpawnOptions& options, int stdin_fd, pid_t pgroup) {
  if (options.argv.empty()) throw ValueError("Empty command");
  Environment env = options.env ? *options.env : child_environment();
  std::optional<std::string> program = find_program(options.argv[0], path_of(env));
  if (!program) {
    throw CommandNotFoundException(fmt::format("Command '{}' not found in PATH", options.argv[0]));
  }

  zorv::internal::SpawnFileActions actions;
  Pipe in, out, err;
  auto open_null = [&](int target, int flags) {
    posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", flags, 0);
  };
  if (!options.terminal.empty()) {
    posix_spawn_file_actions_addopen(actions.get(), 0, options.terminal.c_str(),
                                     O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, options.terminal.c_str(),
                                     O_WRONLY | O_NOCTTY, 0);
  } else if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, 0);
  } else
    switch (options.stdin_mode) {
      case StdinMode::kNull:
        open_null(0, O_RDONLY);
        break;
      case StdinMode::kInherit:
        break;
      case StdinMode::kPipe:
      case StdinMode::kKeepOpen:
        in.open();
        posix_spawn_file_actions_adddup2(actions.get(), in.read, 0);
        break;
    }
  // A terminal, or a descriptor of the caller's (a file being written), takes
  // stdout's place.
  OutputMode stdout_mode = options.stdout_fd >= 0 || !options.terminal.empty()
                               ? OutputMode::kInherit
                               : options.stdout_mode;
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), options.stdout_fd, 1);
  switch (stdout_mode) {
    case OutputMode::kPipe:
    case OutputMode::kMerge:
      out.open();
      posix_spawn_file_actions_adddup2(actions.get(), out.write, 1);
      break;
    case OutputMode::kNull:
      open_null(1, O_WRONLY);
      break;
    case OutputMode::kInherit:
      break;
  }
  switch (options.stderr_mode) {
    case OutputMode::kPipe:
      err.open();
      posix_spawn_file_actions_adddup2(actions.get(), err.write, 2);
      break;
    case OutputMode::kMerge:
      if (out.write >= 0) posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
      break;
    case OutputMode::kNull:
      open_null(2, O_WRONLY);
      break;
    case OutputMode::kInherit:
      break;
  }
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory.c_str());
  }
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Ignored signals (SIGPIPE under Python) are reset to their defaults in the child.
  pid_t pid =
      zorv::internal::spawn_program(*program, options.argv, envp.data(), actions.get(), pgroup);

  Child child;
  child.pid_ = pid;
  child.group_ = pgroup == 0;
  child.stdin_fd_ = std::exchange(in.write, -1);
  child.stdout_fd_ = std::exchange(out.read, -1);
  child.stderr_fd_ = std::exchange(err.read, -1);
  return child;
}

}  // namespace zorv::system
