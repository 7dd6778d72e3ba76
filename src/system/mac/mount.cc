// SMB and WebDAV mounts on macOS: mount_smbfs and mount_webdav run on a
// pseudo-terminal and get their prompts answered; `mount` tells what is
// mounted.
#include "system/mount/mount.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/text/ascii.h"
#include "foundation/text/percent.h"
#include "system/mac/mac.h"
#include "system/process/execute.h"
#include "system/process/process.h"

namespace zorv::system::mac {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::atomic<long long> prompt_timeout_ms{30000};

std::string text_of(const Value& v) {
  if (v.is_null()) return "";
  if (v.kind() == Value::Kind::String) return v.as_string();
  return v.str();
}

std::string decode_replace(std::string_view bytes) { return decode_text(bytes, "utf-8"); }

// The tool's side of the dialogue: reads what the tool prints on the
// terminal until `done` says the text so far is complete or the tool ends.
class Dialogue {
 public:
  Dialogue(int master, Child& child) : master_(master), child_(child) {}

  // Waits until the output since the last answer holds a line that begins
  // with `prefix` and ends with ": ". False when the tool ended first;
  // TimeoutError when it stays silent.
  bool wait_prompt(std::string_view prefix) {
    return read_until([&] {
      std::string_view pending = std::string_view(output_).substr(mark_);
      size_t line = pending.rfind('\n');
      std::string_view last = line == std::string_view::npos ? pending : pending.substr(line + 1);
      while (!last.empty() && last.front() == '\r') last.remove_prefix(1);
      return last.starts_with(prefix) && last.ends_with(": ");
    });
  }
  void answer(const std::string& text) {
    std::string line = text + "\n";
    if (::write(master_, line.data(), line.size()) < 0) {
      throw OSError(errno, "Failed to answer the prompt");
    }
    mark_ = output_.size();
  }
  // Reads to the end of the output.
  void wait_end() {
    read_until([] { return false; });
  }
  const std::string& output() const { return output_; }

 private:
  template <typename Done>
  bool read_until(Done done) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(prompt_timeout_ms.load());
    while (true) {
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        throw TimeoutError(fmt::format("No answer from the tool within {} seconds",
                                       prompt_timeout_ms.load() / 1000.0));
      }
      pollfd p{master_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (ready > 0) {
        char buffer[4096];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        // EIO: every copy of the terminal's other side is closed.
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
      } else if (child_.poll()) {
        // Ended: take what is still buffered, then stop.
        char buffer[4096];
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
        return done();
      }
    }
  }

  int master_;
  Child& child_;
  std::string output_;
  size_t mark_ = 0;
};

}  // namespace

void set_prompt_timeout(std::chrono::milliseconds timeout) { prompt_timeout_ms = timeout.count(); }

bool parse_mount_line(std::string_view line, std::string& device, std::string& mountpoint) {
  // "<device> on <mount point> (<details>"
  size_t on = line.find(" on ");
  while (on != std::string_view::npos) {
    size_t paren = line.find(" (", on + 4);
    if (on > 0 && paren != std::string_view::npos && paren > on + 4) {
      device = std::string(line.substr(0, on));
      mountpoint = std::string(line.substr(on + 4, paren - on - 4));
      return true;
    }
    on = line.find(" on ", on + 1);
  }
  return false;
}

bool is_mounted(const std::string& devOrMountpoint) {
  std::string wanted = ascii_lower(devOrMountpoint);
  for (const auto& raw : execute_argv({"mount"})) {
    std::string_view line = raw;
    while (!line.empty() && ascii_isspace(line.front())) line.remove_prefix(1);
    while (!line.empty() && ascii_isspace(line.back())) line.remove_suffix(1);
    std::string device, mountpoint;
    if (!parse_mount_line(ascii_lower(line), device, mountpoint)) continue;
    if (device == wanted || mountpoint == wanted) return true;
  }
  return false;
}

MountCommand mount_command(const std::string& dev, const std::string& mountpoint,
                           const Value& options) {
  std::string lowered = ascii_lower(dev);
  static constexpr std::string_view kSchemes[] = {"smb://",     "cifs://", "webdav://",
                                                  "webdavs://", "http://", "https://"};
  bool known = false;
  for (auto s : kSchemes) known = known || lowered.starts_with(s);
  if (!known) throw ValueError("Cannot mount unknown fs type '" + dev + "'");
  size_t sep = dev.find("://");
  std::string written_scheme = dev.substr(0, sep);
  std::string rest = dev.substr(sep + 3);
  size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string::npos || slash + 1 >= rest.size() ||
      rest[slash + 1] == '/') {
    throw ValueError("Bad " + written_scheme + " uri '" + dev + "'");
  }
  std::string server = rest.substr(0, slash), share = rest.substr(slash + 1);
  std::string scheme = ascii_lower(written_scheme);
  if (scheme.starts_with("webdav")) scheme = "http" + scheme.substr(6);
  MountCommand command;
  std::string user = "guest";
  if (options.is_map()) {
    if (const Value* u = options.as_map().get("username"); u && !u->is_null()) user = text_of(*u);
    if (const Value* p = options.as_map().get("password"); p && !p->is_null()) {
      command.password = text_of(*p);
    }
  }
  std::string collapsed;
  for (char c : user) {
    if (c == '\\' && !collapsed.empty() && collapsed.back() == ';') continue;
    collapsed += c == '\\' ? ';' : c;
  }
  command.username = collapsed;
  if (scheme == "smb" || scheme == "cifs") {
    command.argv = {"mount_smbfs",
                    "//" + percent_encode(collapsed, ";") + "@" + server + "/" + share, mountpoint};
  } else {
    command.webdav = true;
    command.argv = {"mount_webdav", "-i", scheme + "://" + server + "/" + share, mountpoint};
  }
  return command;
}

void mount(const std::string& dev, const std::string& mountpoint, const Value& options) {
  if (!std::filesystem::exists(mountpoint)) std::filesystem::create_directories(mountpoint);
  if (is_mounted(mountpoint)) {
    logger().debug("Mountpoint '{}' already mounted, umounting before mount", mountpoint);
    umount(mountpoint);
  }
  MountCommand command = mount_command(dev, mountpoint, options);
  if (!command.password.empty())
    logging::secret_filter().add_secrets({std::string_view(command.password)});
  try {
    logger().info("Executing: {}", command_display(command.argv));
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw OSError(errno, "Failed to open a pseudo-terminal");
    }
    // No echo: an answered password must not come back in the output.
    termios mode{};
    if (::tcgetattr(slave, &mode) == 0) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(slave, TCSANOW, &mode);
    }
    std::string terminal = ::ttyname(slave) ? ::ttyname(slave) : "";
    SpawnOptions spawn_options;
    spawn_options.argv = command.argv;
    spawn_options.terminal = terminal;
    spawn_options.stderr_mode = OutputMode::kPipe;
    spawn_options.new_process_group = true;
    Child child;
    try {
      child = spawn(spawn_options);
    } catch (...) {
      ::close(master);
      ::close(slave);
      throw;
    }
    ::close(slave);
    Dialogue dialogue(master, child);
    std::string errors;
    int code = 0;
    try {
      if (command.webdav && dialogue.wait_prompt("Username")) dialogue.answer(command.username);
      if (dialogue.wait_prompt("Password")) dialogue.answer(command.password);
      dialogue.wait_end();
    } catch (...) {
      // A silent or stuck tool is ended, never left behind.
      child.kill(SIGKILL);
      child.wait();
      ::close(master);
      throw;
    }
    ::close(master);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.stderr_fd(), buffer, sizeof buffer)) > 0) errors.append(buffer, n);
    code = child.wait();
    std::string output = decode_replace(dialogue.output() + errors);
    logger().debug("Command exit code is {}, output: {}", code, output);
    if (code != 0) {
      throw RuntimeError(fmt::format("Command {} failed with exit code {}: {}",
                                     command_display(command.argv), code, output));
    }
  } catch (const std::exception& e) {
    logger().error("Failed to mount '{}': {}", dev, e.what());
    throw RuntimeError(fmt::format("Failed to mount '{}': {}", dev, e.what()));
  }
}

}  // namespace zorv::system::mac
