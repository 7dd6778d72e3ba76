#include "formats/archive_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>

#include "formats/member_check.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/process/environment.h"
#include "foundation/process/spawn.h"
#include "system/process/execute.h"

namespace zorv::formats::internal {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

constexpr size_t kMaxErrorText = 64 * 1024;

std::string pipeline_text(const std::vector<std::vector<std::string>>& stages) {
  std::string text;
  for (const auto& argv : stages) {
    if (!text.empty()) text += " | ";
    text += system::shell_join(argv);
  }
  return text;
}

// Tools are found through PATH before anything starts; the C locale keeps
// their listings and messages in one form.
std::vector<system::SpawnOptions> spawn_stages(const std::vector<std::vector<std::string>>& stages,
                                               const std::string& working_directory) {
  system::Environment env = system::child_environment();
  env["LC_ALL"] = "C";
  std::vector<system::SpawnOptions> spawn;
  for (const auto& argv : stages) {
    system::SpawnOptions s;
    s.argv = argv;
    (void)system::which(argv[0]);  // a missing tool fails here, before anything starts
    s.env = env;
    s.working_directory = working_directory;
    spawn.push_back(std::move(s));
  }
  return spawn;
}

// The failed stage nearest the end: (exit code, index), or index -1. A
// stage that failed first ends those before it with a broken pipe.
std::pair<int, int> failed_stage(const system::Completed& done) {
  for (size_t i = done.exit_codes.size(); i-- > 0;)
    if (done.exit_codes[i] != 0) return {done.exit_codes[i], static_cast<int>(i)};
  return {0, -1};
}

std::string tool_name(const std::string& argv0) {
  size_t slash = argv0.rfind('/');
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

// Keeps the lines in which a tool of the pipeline speaks for itself
// ("cpio: x: Cannot open"), so that verbose member lists on the same
// stream do not bury them.
class ErrorCollector {
 public:
  ErrorCollector(const std::vector<std::vector<std::string>>& stages, bool keep_all)
      : keep_all_(keep_all) {
    for (const auto& argv : stages) prefixes_.push_back(tool_name(argv[0]) + ": ");
  }

  void feed(std::string_view chunk) {
    last_block_.assign(chunk);
    if (keep_all_) {
      append(all_, chunk);
      return;
    }
    pending_.append(chunk);
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
      take_line(std::string_view(pending_).substr(start, end + 1 - start));
    pending_.erase(0, start);
  }

  std::string text() {
    if (keep_all_) return all_;
    if (!pending_.empty()) take_line(pending_);
    return complaints_.empty() ? last_block_ : complaints_;
  }

 private:
  static void append(std::string& to, std::string_view text) {
    if (to.size() < kMaxErrorText) to.append(text.substr(0, kMaxErrorText - to.size()));
  }
  void take_line(std::string_view line) {
    for (const auto& p : prefixes_) {
      if (line.starts_with(p)) {
        append(complaints_, line);
        return;
      }
    }
  }
  bool keep_all_;
  std::vector<std::string> prefixes_;
  std::string pending_, last_block_, complaints_, all_;
};

void finish_run(const ToolRun& run, const std::string& command, const system::Completed& done,
                ErrorCollector& errors) {
  auto [code, stage] = failed_stage(done);
  logger().info("Exit code: {}", code);
  if (stage >= 0) {
    std::string error = system::decode_text(errors.text(), "utf-8");
    logger().error("{}", error);
    throw RuntimeError(fmt::format("Command '{}' failed with code {}: {}", command, code, error));
  }
  if (run.progress) run.progress->setState(run.progress->getEnd());
}

void start_progress(const ToolRun& run) {
  if (run.progress) {
    run.progress->setEnd(run.progress_end);
    run.progress->setState(0);
  }
}

void count_lines(const ToolRun& run, std::string_view chunk) {
  if (!run.progress) return;
  int64_t lines = std::count(chunk.begin(), chunk.end(), '\n');
  if (lines > 0) run.progress->addToState(lines);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

void run_tools(const ToolRun& run) {
  std::string command = pipeline_text(run.stages);
  std::vector<system::SpawnOptions> spawn = spawn_stages(run.stages, run.working_directory);
  logger().info("Executing: {}", command);
  if (!run.input.empty()) {
    spawn.front().stdin_mode = system::StdinMode::kPipe;
    spawn.front().stdin_data = run.input;
  }
  if (run.output_fd >= 0) spawn.back().stdout_fd = run.output_fd;
  start_progress(run);
  ErrorCollector errors(run.stages, run.keep_all_errors);
  system::RunOptions options;
  options.on_output = [&](system::Stream stream, std::string_view chunk) {
    if (stream == system::Stream::kStderr) errors.feed(chunk);
    count_lines(run, chunk);
  };
  system::Completed done = system::run_pipeline(spawn, options);
  finish_run(run, command, done, errors);
}

void run_checked(const ToolRun& run, MemberCheck& check) {
  std::string command = pipeline_text(run.stages);
  std::vector<system::SpawnOptions> spawn = spawn_stages(run.stages, run.working_directory);
  logger().info("Executing: {}", command);
  start_progress(run);
  ErrorCollector errors(run.stages, run.keep_all_errors);

  std::vector<system::Child> children;
  int to_tool[2] = {-1, -1};
  int source = -1, sink = -1;
  std::vector<int> outputs;  // stderr of both, stdout of the tool
  auto stop = [&] {
    for (auto& c : children) c.kill(SIGKILL);
    close_fd(source);
    close_fd(sink);
    for (int& fd : outputs) close_fd(fd);
    close_fd(to_tool[0]);
    for (auto& c : children) c.wait();
  };
  try {
    children.push_back(system::spawn(spawn[0]));
    if (::pipe2(to_tool, O_CLOEXEC) != 0) OSError::raise(errno);
    children.push_back(system::internal::spawn_stage(spawn[1], to_tool[0], -1));
    close_fd(to_tool[0]);
    sink = to_tool[1];
    source = children[0].release_stdout();
    outputs = {children[0].release_stderr(), children[1].release_stdout(),
               children[1].release_stderr()};
    for (int fd : {source, sink, outputs[0], outputs[1], outputs[2]})
      if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    constexpr size_t kMaxBuffered = 4 << 20;
    std::string buffer;
    size_t sent = 0;
    std::string chunk(1 << 20, '\0');
    while (true) {
      std::vector<pollfd> fds;
      if (source >= 0 && buffer.size() - sent < kMaxBuffered) fds.push_back({source, POLLIN, 0});
      if (sink >= 0 && sent < buffer.size()) fds.push_back({sink, POLLOUT, 0});
      for (int fd : outputs)
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      if (fds.empty()) break;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        OSError::raise(errno);
      }
      for (const auto& p : fds) {
        if (!p.revents) continue;
        if (p.fd == sink) {
          ssize_t n = zorv::internal::write_no_sigpipe(sink, std::string_view(buffer).substr(sent));
          if (n > 0) {
            sent += static_cast<size_t>(n);
            if (sent == buffer.size()) {
              buffer.clear();
              sent = 0;
            }
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            close_fd(sink);  // the tool is gone; its exit code tells why
            close_fd(source);
            buffer.clear();
            sent = 0;
          }
          continue;
        }
        ssize_t n = ::read(p.fd, chunk.data(), chunk.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        std::string_view got(chunk.data(), n > 0 ? static_cast<size_t>(n) : 0);
        if (p.fd == source) {
          if (n <= 0) {
            close_fd(source);
          } else {
            check.feed(got, buffer);
          }
          continue;
        }
        if (n <= 0) {
          for (int& fd : outputs)
            if (fd == p.fd) close_fd(fd);
          continue;
        }
        if (p.fd == outputs[0] || p.fd == outputs[2]) errors.feed(got);
        count_lines(run, got);
      }
      if (source < 0 && sink >= 0 && sent == buffer.size()) close_fd(sink);
    }
  } catch (...) {
    stop();
    throw;
  }
  system::Completed done;
  for (auto& c : children) done.exit_codes.push_back(c.wait());
  done.exit_code = done.exit_codes.back();
  finish_run(run, command, done, errors);
}

std::string run_listing(const std::vector<std::vector<std::string>>& stages) {
  std::string command = pipeline_text(stages);
  std::vector<system::SpawnOptions> spawn = spawn_stages(stages, {});
  system::Completed done = system::run_pipeline(spawn);
  auto [code, stage] = failed_stage(done);
  if (stage >= 0) {
    std::string error = system::decode_text(done.err.substr(0, kMaxErrorText), "utf-8");
    throw RuntimeError(fmt::format("Command '{}' failed with code {}: {}", command, code, error));
  }
  return std::move(done.out);
}

PrivateFile::PrivateFile(const std::string& content) {
  std::string dir = get_environment_variable("TMPDIR").value_or("");
  std::string pattern = (dir.empty() ? std::string("/tmp") : dir) + "/.zorv.list.XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) OSError::raise(errno, pattern);
  path_ = pattern;
  FdCloser closer(fd);
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::unlink(path_.c_str());
      OSError::raise(err, path_);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

PrivateFile::~PrivateFile() { ::unlink(path_.c_str()); }

}  // namespace zorv::formats::internal
