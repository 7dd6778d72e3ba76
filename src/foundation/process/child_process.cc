#include "foundation/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/process/spawn.h"
#include "foundation/system_facts/subprocess_environment.h"

namespace zorv {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) OSError::raise(errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(std::string_view program, std::string_view path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string candidate(program);
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
  }
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += "/";
    candidate += program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view program,
                                        const EnvironmentMap& environment) {
  auto it = environment.find("PATH");
  return find_program(program, it != environment.end() ? std::string_view(it->second)
                                                       : std::string_view("/usr/bin:/bin"));
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw ValueError("empty argument list");
  EnvironmentMap environment =
      options.environment ? *options.environment : get_subprocess_environment();
  auto program = find_program(argv[0], environment);
  if (!program) throw OSError(ENOENT, "No such file or directory", argv[0]);

  Fd out_read, out_write, err_read, err_write, in_read, in_write;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);
  internal::SpawnFileActions actions;
  if (options.input) {
    make_pipe(in_read, in_write);
    ::posix_spawn_file_actions_adddup2(actions.get(), in_read.get(), 0);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);

  EnvironmentBlock block(environment);
  pid_t pid = internal::spawn_program(*program, argv, block.data(), actions.get());
  out_write.reset();
  err_write.reset();
  in_read.reset();

  ChildResult result;
  std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
  if (in_write.get() >= 0) {
    ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
    if (pending.empty()) in_write.reset();
  }
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options.timeout));
  bool killed = false;
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_read.get() >= 0) fds[out_index = n++] = {out_read.get(), POLLIN, 0};
    if (err_read.get() >= 0) fds[err_index = n++] = {err_read.get(), POLLIN, 0};
    if (in_write.get() >= 0) fds[in_index = n++] = {in_write.get(), POLLOUT, 0};
    int wait_ms = -1;
    if (options.timeout > 0 && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (options.timeout > 0 && !killed && Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
        result.timed_out = true;
        // Grandchildren may keep the pipes open; stop reading.
        out_read.reset();
        err_read.reset();
        in_write.reset();
      }
      continue;
    }
    char buffer[65536];
    auto drain = [&](int index, Fd& fd, std::string& into) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0)
        into.append(buffer, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        fd.reset();
    };
    drain(out_index, out_read, result.out);
    drain(err_index, err_read, result.err);
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = internal::write_no_sigpipe(in_write.get(), pending);
      if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in_write.reset();
    }
  }
  in_write.reset();
  int status = 0;
  while (true) {
    if (options.timeout > 0 && !killed) {
      // Both pipes are closed but the child may still run: keep to the limit.
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) OSError::raise(errno);
      if (Clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        killed = true;
        result.timed_out = true;
        continue;
      }
      ::usleep(2000);
      continue;
    }
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) OSError::raise(errno);
  }
  result.exit_code = internal::exit_code_of(status);
  return result;
}

}  // namespace zorv
