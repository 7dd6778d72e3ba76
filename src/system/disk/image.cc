// Saving a partition into a partclone image and restoring partclone and
// ntfsclone images, to and from files or the script's pipe commands.
//
// A pipe command runs through /bin/sh in its own process group, which is
// ended as a whole when the operation fails. Every process of a pipeline is
// checked for its exit status. A restore runs its source command once: the
// bytes read to recognise the image type are handed to the tool first.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "system/disk/disk_internal.h"
#include "system/disk/harddisk.h"
#include "system/disk/imaging_internal.h"
#include "system/disk/tool_stream.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

using disk_internal::ImageParser;
using disk_internal::logger;
using disk_internal::ToolStream;

namespace {

std::string preload_of(const Value& v) { return v.is_null() ? std::string() : v.str(); }

SpawnOptions shell_stage(const std::string& command) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", command};
  o.env = child_environment();
  o.new_process_group = true;
  return o;
}

// Reads the stream to its end through `parser`. Fails with "Failed: {last}"
// when the tool ended without its finishing marker, or with the failing
// process and its exit code.
void run_parser(ToolStream& stream, ImageParser& parser, const ProgressPtr& subject) {
  disk_internal::LineSplitter split;
  for (std::string piece; !(piece = stream.read(128)).empty();) {
    std::vector<std::string> lines = split.feed(piece);
    try {
      parser.piece(lines, split.pending());
    } catch (...) {
      stream.kill_all(SIGTERM);
      throw;
    }
  }
  if (!parser.finished()) {
    // All output is closed: the processes are ending. A pipe command that
    // failed by itself is the cause worth naming (the tool then died of
    // its closed output).
    stream.finish();
    for (const auto& [cmd, code] : stream.failures()) {
      if (code > 0 && cmd != stream.first_display()) {
        throw RuntimeError(fmt::format("Command '{}' failed with exit code {}: {}", cmd, code,
                                       parser.last_message()));
      }
    }
    const std::string msg = "Failed: " + parser.last_message();
    if (subject) subject->setMessage(msg);
    throw RuntimeError(msg);
  }
  auto [failed, code] = stream.finish();
  // As above: a pipe command that failed by itself is named before a tool
  // that only died of its closed output.
  for (const auto& [cmd, c] : stream.failures()) {
    if (c > 0 && cmd != stream.first_display()) {
      failed = cmd;
      code = c;
      break;
    }
  }
  if (!failed.empty()) {
    throw RuntimeError(fmt::format("Command '{}' failed with exit code {}: {}", failed, code,
                                   parser.last_message()));
  }
}

// Copies `prefix`, then everything from `from`, into `to`; closes both.
void relay(std::string prefix, int from, int to) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
  auto write_all = [&](const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(to, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  bool ok = write_all(prefix.data(), prefix.size());
  std::string buf(1 << 16, '\0');
  while (ok) {
    const ssize_t r = ::read(from, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ok = write_all(buf.data(), static_cast<size_t>(r));
  }
  ::close(from);
  ::close(to);
  timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
}

}  // namespace

SaveImageResult Harddisk::saveImage(const Value& partition, const Value& imageFile,
                                    ProgressPtr progress) {
  SaveImageResult out;
  run_hooked(
      "Harddisk_saveImage",
      {self(), HookValue(partition), HookValue(imageFile), progress_hook_value(progress)},
      [&](HookArgs& args) {
        const std::string image = forceUnicode(args[2].value);
        const ImageTarget target = !image.empty() && image[0] == '|'
                                       ? ImageTarget::pipe(image.substr(1))
                                       : ImageTarget::file(image);
        out = saveImageTo(forceInt(args[1].value), target, progress_from_hook_value(args[3]));
        return HookValue();
      },
      nullptr, Value(), 1);
  return out;
}

SaveImageResult Harddisk::saveImageTo(int64_t partition, const ImageTarget& target,
                                      ProgressPtr subject) {
  Value& rec = getPartition(Value(partition));
  const std::string dev = partitionDevice(partition);
  const std::string fs = rec.get("fs") ? rec.get("fs")->str() : "unknown";
  logger().info("Saving partition '{}' to partclone image '{}'", dev, target.path);
  if (subject) subject->setEnd(100);
  SpawnOptions tool;
  tool.argv = {which("partclone." + fs),
               "--rescue",
               "--clone",
               "--force",
               "--source",
               dev,
               "--overwrite",
               target.path};
  tool.env = disk_internal::tool_environment(preload_of(ldPreload));
  ToolStream stream;
  if (!target.is_pipe()) {
    tool.stderr_mode = OutputMode::kMerge;
    Child child = spawn(tool);
    const int fd = child.release_stdout();
    stream.add(std::move(child), command_display(tool.argv), {fd});
  } else {
    Child child = spawn(tool);
    const int image_fd = child.release_stdout();
    const int err_fd = child.release_stderr();
    stream.add(std::move(child), command_display(tool.argv), {err_fd});
    SpawnOptions shell = shell_stage(target.command);
    shell.stderr_mode = OutputMode::kMerge;
    Child pipe_cmd = internal::spawn_stage(shell, image_fd, 0);
    ::close(image_fd);
    const int out_fd = pipe_cmd.release_stdout();
    stream.add(std::move(pipe_cmd), target.command, {out_fd});
  }
  ImageParser parser(ImageParser::Kind::kSave, subject);
  run_parser(stream, parser, subject);
  return parser.result();
}

void Harddisk::restoreImage(const Value& partition, const Value& imageFile, ProgressPtr progress) {
  run_hooked(
      "Harddisk_restoreImage",
      {self(), HookValue(partition), HookValue(imageFile), progress_hook_value(progress)},
      [&](HookArgs& args) {
        const std::string image = forceUnicode(args[2].value);
        const ImageTarget source = !image.empty() && image.back() == '|'
                                       ? ImageTarget::pipe(image.substr(0, image.size() - 1))
                                       : ImageTarget::file(image);
        restoreImageFrom(forceInt(args[1].value), source, progress_from_hook_value(args[3]));
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::restoreImageFrom(int64_t partition, const ImageTarget& source, ProgressPtr subject) {
  const std::string dev = partitionDevice(partition);
  // The probe: the first 128 bytes name the image type.
  std::string probe;
  std::optional<Child> pipe_cmd;
  int pipe_out = -1;
  if (source.is_pipe()) {
    SpawnOptions shell = shell_stage(source.command);
    shell.stderr_mode = OutputMode::kNull;
    pipe_cmd = spawn(shell);
    pipe_out = pipe_cmd->release_stdout();
    char buf[128];
    while (probe.size() < 128) {
      const ssize_t r = ::read(pipe_out, buf, 128 - probe.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      probe.append(buf, static_cast<size_t>(r));
    }
    logger().debug("Read 128 Bytes from pipe '{}': {}", source.command,
                   disk_internal::latin1(probe));
  } else {
    const int fd = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) OSError::raise(errno, source.path);
    probe.resize(128);
    const ssize_t r = ::read(fd, probe.data(), 128);
    ::close(fd);
    probe.resize(r > 0 ? static_cast<size_t>(r) : 0);
    logger().debug("Read 128 Bytes from file '{}': {}", source.path, disk_internal::latin1(probe));
  }
  // Until the stream owns it, the pipe command is ended on every failure.
  struct PipeGuard {
    std::optional<Child>& cmd;
    int& fd;
    ~PipeGuard() {
      if (fd >= 0) ::close(fd);
      if (cmd && cmd->pid() > 0 && !cmd->finished()) cmd->kill(SIGTERM);
    }
  } guard{pipe_cmd, pipe_out};
  const bool ntfsclone = probe.find("ntfsclone-image") != std::string::npos;
  if (ntfsclone) {
    logger().notice("Image type is ntfsclone");
  } else if (probe.find("partclone-image") != std::string::npos) {
    logger().notice("Image type is partclone");
  } else {
    throw ValueError("Unknown image type.");
  }
  SpawnOptions tool;
  tool.env = disk_internal::tool_environment(preload_of(ldPreload));
  tool.stderr_mode = OutputMode::kMerge;
  if (source.is_pipe()) tool.stdin_mode = StdinMode::kKeepOpen;
  std::string fs;
  if (ntfsclone) {
    fs = "ntfs";
    tool.argv = {which("ntfsclone"), "--restore-image", "--overwrite", dev, source.path};
    logger().info("Restoring ntfsclone-image '{}' to '{}'", source.path, dev);
    if (subject) {
      subject->setEnd(100);
      subject->setMessage("Restoring image");
    }
  } else {
    tool.argv = {which("partclone.restore"), "--source", source.path, "--overwrite", dev};
    logger().info("Restoring partclone image '{}' to '{}'", source.path, dev);
    if (subject) {
      subject->setEnd(100);
      subject->setMessage("Scanning image");
    }
  }
  ToolStream stream;
  std::thread relay_thread;
  Child child = spawn(tool);
  const int fd = child.release_stdout();
  if (source.is_pipe()) {
    const int in = child.release_stdin();
    relay_thread = std::thread(relay, probe, pipe_out, in);
    pipe_out = -1;
  }
  stream.add(std::move(child), command_display(tool.argv), {fd});
  if (pipe_cmd) {
    stream.add(std::move(*pipe_cmd), source.command, {});
    pipe_cmd.reset();
  }
  ImageParser parser(
      ntfsclone ? ImageParser::Kind::kRestoreNtfsclone : ImageParser::Kind::kRestorePartclone,
      subject);
  try {
    run_parser(stream, parser, subject);
  } catch (...) {
    stream.kill_all(SIGKILL);
    if (relay_thread.joinable()) relay_thread.join();
    throw;
  }
  if (relay_thread.joinable()) relay_thread.join();
  if (!ntfsclone) fs = parser.filesystem();
  if (fs == "ntfs") {
    setNTFSPartitionStartSector(Value(partition), Value(0));
    if (subject) subject->setMessage("Resizing filesystem to partition size");
    resizeFilesystem(Value(partition), Value(0), Value("ntfs"));
  }
}

}  // namespace zorv::system
