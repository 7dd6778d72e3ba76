#include "system/process/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/system_facts/subprocess_environment.h"

namespace zorv::system {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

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

// posix_spawn file actions and attributes, released on scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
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

std::optional<std::string> find_program(std::string_view program, std::string_view path) {
  auto usable = [](const std::string& candidate) {
    struct stat st;
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    if (usable(p)) return p;
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(program);
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  bool safe = true;
  for (char c : word) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@%+=:,./-_", c))) {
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

  SpawnSetup setup;
  Pipe in, out, err;
  auto open_null = [&](int target, int flags) {
    posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0);
  };
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, stdin_fd, 0);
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
        posix_spawn_file_actions_adddup2(&setup.actions, in.read, 0);
        break;
    }
  switch (options.stdout_mode) {
    case OutputMode::kPipe:
    case OutputMode::kMerge:
      out.open();
      posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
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
      posix_spawn_file_actions_adddup2(&setup.actions, err.write, 2);
      break;
    case OutputMode::kMerge:
      if (out.write >= 0) posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
      break;
    case OutputMode::kNull:
      open_null(2, O_WRONLY);
      break;
    case OutputMode::kInherit:
      break;
  }
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str());
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Ignored signals (SIGPIPE under Python) would otherwise stay ignored in the child.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (pgroup >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, pgroup);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  std::vector<std::string> args = options.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) OSError::raise(rc, options.argv[0]);

  Child child;
  child.pid_ = pid;
  child.group_ = pgroup == 0;
  child.stdin_fd_ = std::exchange(in.write, -1);
  child.stdout_fd_ = std::exchange(out.read, -1);
  child.stderr_fd_ = std::exchange(err.read, -1);
  return child;
}

}  // namespace zorv::system
