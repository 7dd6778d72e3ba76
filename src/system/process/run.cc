// The poll loop behind `run` and `run_pipeline`: stdin is fed without
// blocking and closed, stdout and stderr are read as they come, the end of
// the children is seen through pidfds (no sleeping), and a time-out kills
// the children's group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "foundation/errors.h"
#include "foundation/process/spawn.h"
#include "system/process/process.h"

namespace zorv::system {

namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct Source {
  int fd;
  Stream stream;
};

using zorv::internal::write_no_sigpipe;

class Loop {
 public:
  Loop(std::vector<Child>& children, const RunOptions& options, Completed& result)
      : children_(children), options_(options), result_(result) {}

  void add_source(int fd, Stream stream) {
    if (fd < 0) return;
    set_nonblocking(fd);
    sources_.push_back({fd, stream});
  }
  void set_input(int fd, std::string_view data) {
    input_fd_ = fd;
    input_ = data;
    set_nonblocking(fd);
    if (input_.empty()) close_input();
  }

  void go() {
    for (auto& c : children_)
      pidfds_.push_back(static_cast<int>(::syscall(SYS_pidfd_open, c.pid(), 0)));
    try {
      loop();
    } catch (...) {
      cleanup();
      throw;
    }
    cleanup();
  }

 private:
  bool all_ended() {
    bool ended = true;
    for (auto& c : children_)
      if (!c.poll()) ended = false;
    return ended;
  }

  void loop() {
    const auto start = Clock::now();
    const bool limited = options_.timeout.count() > 0;
    const auto deadline = start + options_.timeout;
    char buffer[65536];
    while (true) {
      bool ended = all_ended();
      // stdout first, then stderr, within one pass.
      for (auto& s : sources_) read_available(s, buffer, sizeof buffer, ended);
      if (ended) return;
      if (limited && Clock::now() >= deadline) {
        for (auto& c : children_) c.kill(SIGKILL);
        for (auto& c : children_) c.wait();
        std::chrono::duration<double> elapsed = Clock::now() - start;
        if (options_.on_timeout) options_.on_timeout(elapsed);
        throw TimeoutError("Timed out after " + std::to_string(elapsed.count()) + " seconds");
      }
      wait_for_events(
          limited ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                            .count() +
                        1
                  : -1);
    }
  }

  void wait_for_events(long long timeout_ms) {
    std::vector<pollfd> fds;
    bool fallback = false;
    for (auto& s : sources_)
      if (s.fd >= 0) fds.push_back({s.fd, POLLIN, 0});
    if (input_fd_ >= 0) fds.push_back({input_fd_, POLLOUT, 0});
    for (size_t i = 0; i < children_.size(); ++i) {
      if (children_[i].finished()) continue;
      if (pidfds_[i] >= 0)
        fds.push_back({pidfds_[i], POLLIN, 0});
      else
        fallback = true;
    }
    int wait_ms = timeout_ms < 0 ? -1 : static_cast<int>(std::min<long long>(timeout_ms, 1 << 30));
    if (fallback && (wait_ms < 0 || wait_ms > 5)) wait_ms = 5;
    int rc = ::poll(fds.data(), fds.size(), wait_ms);
    if (rc < 0 && errno != EINTR) OSError::raise(errno);
    if (input_fd_ >= 0) feed_input();
  }

  void feed_input() {
    while (!input_.empty()) {
      ssize_t n = write_no_sigpipe(input_fd_, input_);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        input_ = {};  // EPIPE and the like: the child does not want the rest
        break;
      }
      input_.remove_prefix(static_cast<size_t>(n));
    }
    close_input();
  }

  void close_input() {
    if (input_fd_ >= 0) {
      ::close(input_fd_);
      input_fd_ = -1;
    }
  }

  void read_available(Source& s, char* buffer, size_t size, bool drain) {
    // Bounded per pass unless draining after the end, so one busy stream
    // cannot starve the other.
    int rounds = drain ? 1 << 30 : 16;
    while (s.fd >= 0 && rounds-- > 0) {
      ssize_t n = ::read(s.fd, buffer, size);
      if (n > 0) {
        deliver(s.stream, std::string_view(buffer, static_cast<size_t>(n)));
        continue;
      }
      if (n == 0) {
        ::close(s.fd);
        s.fd = -1;
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      OSError::raise(errno);
    }
  }

  void deliver(Stream stream, std::string_view chunk) {
    if (options_.on_output) {
      options_.on_output(stream, chunk);
    } else if (stream == Stream::kStdout) {
      result_.out.append(chunk);
    } else {
      result_.err.append(chunk);
    }
  }

  void cleanup() {
    close_input();
    for (auto& s : sources_)
      if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
      }
    for (int fd : pidfds_)
      if (fd >= 0) ::close(fd);
    pidfds_.clear();
    for (auto& c : children_) {
      c.close_stdin();
      c.wait();
    }
  }

  std::vector<Child>& children_;
  const RunOptions& options_;
  Completed& result_;
  std::vector<Source> sources_;
  std::vector<int> pidfds_;
  int input_fd_ = -1;
  std::string_view input_;
};

Completed finish(std::vector<Child>& children, Completed& result) {
  for (auto& c : children) result.exit_codes.push_back(c.wait());
  result.exit_code = result.exit_codes.empty() ? 0 : result.exit_codes.back();
  return result;
}

}  // namespace

Completed run(const SpawnOptions& spawn_options, const RunOptions& options) {
  return run_pipeline({spawn_options}, options);
}

Completed run_pipeline(const std::vector<SpawnOptions>& stages, const RunOptions& options) {
  if (stages.empty()) throw ValueError("Empty pipeline");
  std::vector<Child> children;
  children.reserve(stages.size());
  Completed result;
  pid_t group = -1;
  bool grouped = stages[0].new_process_group;  // every stage is killed on its own anyway
  int previous_out = -1;
  for (size_t i = 0; i < stages.size(); ++i) {
    SpawnOptions stage = stages[i];
    if (i + 1 < stages.size()) {
      stage.stdout_mode = OutputMode::kPipe;
    }
    pid_t pgroup = grouped ? (group < 0 ? 0 : group) : -1;
    try {
      children.push_back(internal::spawn_stage(stage, previous_out, pgroup));
    } catch (...) {
      if (previous_out >= 0) ::close(previous_out);
      for (auto& c : children) {
        c.kill(SIGKILL);
        c.wait();
      }
      throw;
    }
    if (previous_out >= 0) ::close(previous_out);
    previous_out = -1;
    if (group < 0 && grouped) group = children.back().pid();
    if (i + 1 < stages.size()) previous_out = children.back().release_stdout();
  }
  Loop loop(children, options, result);
  if (stages.front().stdin_mode == StdinMode::kPipe) {
    loop.set_input(children.front().release_stdin(), stages.front().stdin_data);
  }
  loop.add_source(children.back().release_stdout(), Stream::kStdout);
  for (auto& c : children) loop.add_source(c.release_stderr(), Stream::kStderr);
  loop.go();
  return finish(children, result);
}

}  // namespace zorv::system
