#include "system/process/execute.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"

namespace zorv::system {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::string os_error_text(const Exception& e) { return e.what(); }

[[noreturn]] void raise_start_failure(const std::string& display, const std::string& program) {
  try {
    throw;
  } catch (const CommandNotFoundException&) {
    // The program is missing: the same wording an operating-system start
    // failure gets, in the class callers can catch by name.
    throw CommandNotFoundException(
        fmt::format("Command '{}' failed:\n[Errno 2] No such file or directory: {}", display,
                    py_repr_string(program)));
  } catch (const OSError& e) {
    throw RuntimeError(fmt::format("Command '{}' failed:\n{}", display, os_error_text(e)));
  }
}

std::vector<std::string> shell_argv(const std::string& command_line) {
  return {"/bin/sh", "-c", command_line};
}

// The older general library removes what it cannot decode with `rm -rf`
// through us.
const bool kRemoveFallbackInstalled = [] {
  legacy::set_remove_directory_fallback(
      [](const std::vector<std::string>& argv) { (void)execute_argv(argv); });
  return true;
}();

}  // namespace

std::string list_display(const std::vector<std::string>& argv) {
  std::string out = "[";
  for (const auto& a : argv) {
    if (out.size() > 1) out += ", ";
    out += py_repr_string(a);
  }
  return out + "]";
}

std::string command_display(const CommandSpec& command) {
  if (const auto* text = std::get_if<std::string>(&command)) return *text;
  if (const auto* argv = std::get_if<std::vector<std::string>>(&command))
    return list_display(*argv);
  std::string out = "[";
  for (const auto& stage : std::get<PipelineSpec>(command)) {
    if (out.size() > 1) out += ", ";
    out += list_display(stage);
  }
  return out + "]";
}

ExecuteResult execute(const CommandSpec& command, const ExecuteOptions& input) {
  ExecuteOptions options = input;
  const std::string display = command_display(command);
  std::vector<std::string> argv;
  PipelineSpec later_stages;
  if (const auto* stages = std::get_if<PipelineSpec>(&command)) {
    if (stages->empty()) throw ValueError("Empty pipeline");
    options.shell = false;
    argv = stages->front();
    later_stages.assign(stages->begin() + 1, stages->end());
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&command)) {
    if (options.shell) {
      logger().warning("Cmd as list should not be combined with shell=True");
      // Run the list as it is: a shell would take its first element as the
      // script and silently drop every other argument.
      options.shell = false;
    }
    argv = *list;
  } else if (options.shell) {
    argv = shell_argv(std::get<std::string>(command));
  } else {
    // A command line without a shell: split at blanks (no quoting rules).
    const std::string& text = std::get<std::string>(command);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t start = text.find_first_not_of(" \t\n", pos);
      if (start == std::string::npos) break;
      size_t end = text.find_first_of(" \t\n", start);
      if (end == std::string::npos) end = text.size();
      argv.push_back(text.substr(start, end - start));
      pos = end;
    }
  }
  if (options.waitForEnding) {
    logger().debug("Detected kwarg 'waitForEnding'. Overwriting nowait.");
    options.nowait = !*options.waitForEnding;
  }
  Environment env = child_environment();
  for (const auto& [k, v] : options.env) env[k] = v;
  logger().info("Executing: {}", display);

  ExecuteResult result;
  if (options.nowait) {
    std::string bash = which("bash");
    std::string line = std::holds_alternative<std::string>(command) ? std::get<std::string>(command)
                                                                    : shell_join(argv);
    SpawnOptions spawn_options;
    spawn_options.argv = {bash, "-c", line};
    spawn_options.env = env;
    spawn_options.stdin_mode = StdinMode::kInherit;
    spawn_options.stdout_mode = OutputMode::kInherit;
    spawn_options.stderr_mode = OutputMode::kInherit;
    try {
      Child child = spawn(spawn_options);
      child.detach();
    } catch (...) {
      raise_start_failure(display, argv.empty() ? std::string() : argv[0]);
    }
    return result;
  }
  if (argv.empty()) throw RuntimeError(fmt::format("Command '{}' failed:\nEmpty command", display));

  if (options.getHandle && !later_stages.empty())
    throw ValueError("A pipeline cannot be started with getHandle");
  if (options.getHandle) {
    SpawnOptions spawn_options;
    spawn_options.argv = argv;
    spawn_options.env = env;
    spawn_options.stderr_mode = options.captureStderr ? OutputMode::kMerge : OutputMode::kInherit;
    try {
      result.handle = std::make_shared<OutputHandle>(spawn(spawn_options));
    } catch (...) {
      raise_start_failure(display, argv.empty() ? std::string() : argv[0]);
    }
    return result;
  }

  SpawnOptions spawn_options;
  spawn_options.argv = argv;
  spawn_options.env = env;
  spawn_options.stdin_mode =
      options.stdin_data.empty() ? options.stdin_without_data : StdinMode::kPipe;
  spawn_options.stdin_data = options.stdin_data;
  spawn_options.stderr_mode = options.captureStderr ? OutputMode::kPipe : OutputMode::kNull;
  // Only runs with a time-out get their own group, so the kill reaches what
  // the shell started; other children stay in the terminal's group.
  spawn_options.new_process_group = options.timeout > 0;
  std::string encoding = options.encoding.empty() ? preferred_encoding() : options.encoding;
  logger().info("Using encoding '{}'", encoding);

  std::string buffer;
  RunOptions run_options;
  run_options.timeout = std::chrono::seconds(options.timeout > 0 ? options.timeout : 0);
  run_options.on_output = [&](Stream stream, std::string_view chunk) {
    if (stream == Stream::kStderr && options.exitOnStderr) {
      throw RuntimeError(
          fmt::format("Command '{}' failed: {}", display, decode_text(chunk, encoding)));
    }
    buffer.append(chunk);
  };
  run_options.on_timeout = [&](std::chrono::duration<double> elapsed) {
    throw RuntimeError(fmt::format("Command '{}' timed out atfer {} seconds", display,
                                   py_repr_float(elapsed.count())));
  };
  std::vector<SpawnOptions> stages = {spawn_options};
  for (const auto& stage_argv : later_stages) {
    SpawnOptions stage = spawn_options;
    stage.argv = stage_argv;
    stage.stdin_mode = StdinMode::kNull;  // fed by the stage before
    stage.stdin_data.clear();
    stages.push_back(std::move(stage));
  }
  Completed completed;
  try {
    completed = run_pipeline(stages, run_options);
  } catch (const CommandNotFoundException&) {
    raise_start_failure(display, argv.empty() ? std::string() : argv[0]);
  } catch (const OSError&) {
    raise_start_failure(display, argv.empty() ? std::string() : argv[0]);
  }
  result.lines = split_output_lines(buffer, encoding);
  if (options.log_output)
    for (const auto& line : result.lines) logger().debug(">>> {}", line);
  logger().debug("Exit code: {}", completed.exit_code);
  for (int code : completed.exit_codes) {
    if (!options.ignoreExitCode.accepts(code)) {
      completed.exit_code = code;
      break;
    }
  }
  if (!options.ignoreExitCode.accepts(completed.exit_code)) {
    std::string joined;
    for (size_t i = 0; i < result.lines.size(); ++i) {
      if (i) joined += '\n';
      joined += result.lines[i];
    }
    throw RuntimeError(
        fmt::format("Command '{}' failed ({}):\n{}", display, completed.exit_code, joined));
  }
  return result;
}

std::vector<std::string> execute_argv(const std::vector<std::string>& argv,
                                      ExecuteOptions options) {
  options.shell = false;
  options.nowait = false;
  options.getHandle = false;
  return execute(argv, options).lines;
}

std::vector<std::string> execute_pipeline(const PipelineSpec& stages, ExecuteOptions options) {
  options.nowait = false;
  options.getHandle = false;
  return execute(stages, options).lines;
}

std::vector<std::string> execute_shell(const std::string& command_line, ExecuteOptions options) {
  options.shell = true;
  options.nowait = false;
  options.getHandle = false;
  return execute(command_line, options).lines;
}

Environment get_subprocess_environment(const Environment* env, bool add_lc_all_C,
                                       bool add_path_sbin) {
  Environment result = child_environment(env);
  if (add_lc_all_C) result["LC_ALL"] = "C";
  if (add_path_sbin) {
    std::string& path = result["PATH"];
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
      bool present = false;
      size_t start = 0;
      while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, dir) == 0 && std::strlen(dir) == end - start)
          present = true;
        start = end + 1;
      }
      if (!present) path += (path.empty() ? "" : ":") + std::string(dir);
    }
  }
  return result;
}

void terminateProcess(std::optional<int64_t> processId) {
  if (!processId) throw ValueError("Process id must be given");
  if (::kill(static_cast<pid_t>(*processId), SIGKILL) != 0) {
    int error = errno;
    logger().warning("Sending SIGKILL to pid {} failed: {}", *processId, std::strerror(error));
    OSError::raise(error);
  }
}

void _terminateProcess(Child& child) {
  if (child.kill(SIGKILL)) return;
  logger().debug("Killing process {} failed: {}", child.pid(), std::strerror(errno));
  if (::kill(child.pid(), SIGKILL) != 0)
    logger().debug("Sending SIGKILL to pid {} failed: {}", child.pid(), std::strerror(errno));
}

// ---- OutputHandle ----

OutputHandle::OutputHandle(Child child)
    : child_(std::move(child)), fd_(child_.release_stdout()), pid_(child_.pid()) {
  child_.close_stdin();
}

OutputHandle::~OutputHandle() { close(); }

void OutputHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  child_.detach();
}

bool OutputHandle::fill() {
  if (fd_ < 0 || eof_) return false;
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) OSError::raise(errno);
    eof_ = true;
    return false;
  }
}

std::string OutputHandle::read(int64_t size) {
  if (size < 0) {
    while (fill()) {
    }
  } else {
    while (buffer_.size() < static_cast<size_t>(size) && fill()) {
    }
  }
  size_t n = size < 0 ? buffer_.size() : std::min(buffer_.size(), static_cast<size_t>(size));
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::string OutputHandle::read_some(size_t size) {
  if (buffer_.empty()) fill();
  size_t n = std::min(buffer_.size(), size);
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

int OutputHandle::wait() {
  if (!child_.finished() && child_.pid() < 0)
    throw RuntimeError("The process was handed to the background reaper");
  return child_.wait();
}

std::string OutputHandle::readline() {
  size_t pos;
  while ((pos = buffer_.find('\n')) == std::string::npos && fill()) {
  }
  size_t n = pos == std::string::npos ? buffer_.size() : pos + 1;
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

}  // namespace zorv::system
