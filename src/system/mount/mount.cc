#include "system/mount/mount.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/process/environment.h"
#include "foundation/system_facts/platform.h"
#include "system/file_tree.h"
#include "system/internal/text.h"
#include "system/mac/mac.h"
#include "system/mount/rclone_obscure.h"
#include "system/process/execute.h"
#include "system/system_paths.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::atomic<int64_t> retry_pause_ms{3000};

std::string temp_dir() {
  std::string dir = get_environment_variable("TMPDIR").value_or("");
  return dir.empty() ? "/tmp" : dir;
}

// A private temporary file, created exclusively and removed on scope exit.
class TempFile {
 public:
  TempFile(const std::string& content, mode_t mode, const std::string& dir = temp_dir()) {
    std::string tmpl = dir + "/zorv-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) OSError::raise(errno, tmpl);
    path_ = tmpl;
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < content.size();) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
    int error = errno;
    ::close(fd);
    if (!ok) OSError::raise(error, path_);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TempDirectory {
 public:
  TempDirectory() {
    std::string tmpl = temp_dir() + "/zorv-XXXXXX";
    if (!::mkdtemp(tmpl.data())) OSError::raise(errno, tmpl);
    path_ = tmpl;
  }
  ~TempDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Line-based files and answers: a line break would add keys or answers.
void refuse_line_breaks(const std::string& what, const std::string& value) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ValueError(fmt::format("Invalid {}: must not contain line breaks or NUL", what));
}

std::string to_latin9(const std::string& utf8) {
  iconv_t cd = iconv_open("ISO-8859-15", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) OSError::raise(errno);
  std::string out(utf8.size() + 1, '\0');
  char* src = const_cast<char*>(utf8.data());
  size_t src_left = utf8.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1))
    throw ValueError("Credentials cannot be encoded as ISO-8859-15");
  out.resize(out.size() - dst_left);
  return out;
}

Value* find_option(Map& options, const std::string& key) { return options.get(key); }

void erase_option(Map& options, const std::string& key) { options.erase(key); }

std::string option_text(const Value* v) {
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->as_string() : v->str();
}

// A "," would smuggle further options into "-o"; control characters have
// no place there either.
void check_option_text(const std::string& key, const std::string& text) {
  for (char c : text) {
    if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw ValueError(
          fmt::format("Invalid mount option '{}': ',' and control characters are "
                      "not allowed",
                      key));
  }
}

std::vector<std::string> option_list(const Map& options) {
  std::vector<std::string> list;
  for (const auto& [key, value] : options) {
    if (key == "trust_ca_cert" || key == "ca_cert_file" || key == "verify_server_cert") continue;
    bool bare = value.is_null() || (value.is_bool() && !value.as_bool()) ||
                (value.is_string() && value.as_string().empty());
    list.push_back(bare ? key : key + "=" + option_text(&value));
  }
  return list;
}

std::string join_commas(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
  return out;
}

void run_mount(const std::string& fs_type, const std::vector<std::string>& opts,
               const std::string& dev, const std::string& mountpoint, const std::string& input) {
  std::vector<std::string> argv = {which("mount")};
  if (!fs_type.empty()) argv.insert(argv.end(), {"-t", fs_type});
  if (!opts.empty()) argv.insert(argv.end(), {"-o", join_commas(opts)});
  argv.push_back(dev);
  argv.push_back(mountpoint);
  ExecuteOptions options;
  options.env = {{"LC_ALL", "C"}};
  options.stdin_data = input;
  (void)execute_argv(argv, options);
}

bool scheme_is(const std::string& dev, std::initializer_list<const char*> schemes,
               std::string* rest, bool* secure = nullptr) {
  std::string low = lower(dev);
  for (const char* s : schemes) {
    std::string scheme = s;
    for (const char* suffix : {"://", "s://"}) {
      std::string prefix = scheme + suffix;
      if (secure == nullptr && std::string(suffix) == "s://") continue;
      if (starts_with(low, prefix)) {
        *rest = dev.substr(prefix.size());
        if (secure) *secure = std::string(suffix) == "s://";
        return true;
      }
    }
  }
  return false;
}

// "server/x..." with a server without "/" and at least one character after it.
bool server_and_path(const std::string& rest) {
  size_t slash = rest.find('/');
  return slash != std::string::npos && slash > 0 && slash + 1 < rest.size();
}

}  // namespace

void set_umount_retry_pause(std::chrono::milliseconds pause) { retry_pause_ms = pause.count(); }

std::string decode_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 4 <= field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool is_mounted(const std::string& devOrMountpoint) {
  if (is_macos()) return mac::is_mounted(devOrMountpoint);
  for (const auto& line : read_lines(system_path(SystemLayerPath::kProcMounts))) {
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    std::string dev = decode_mount_field(line.substr(0, a));
    std::string mp = decode_mount_field(line.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    if (dev == devOrMountpoint || mp == devOrMountpoint) return true;
  }
  return false;
}

void umount(const std::string& devOrMountpoint, int max_attempts) {
  if (!is_mounted(devOrMountpoint)) {
    logger().info("'{}' not mounted, no need to umount", devOrMountpoint);
    return;
  }
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    try {
      (void)execute_argv({which("umount"), devOrMountpoint});
      logger().info("'{}' umounted", devOrMountpoint);
      return;
    } catch (const RuntimeError& e) {
      if (attempt >= max_attempts) {
        logger().error("Failed to umount '{}': {}", devOrMountpoint, e.what());
        // Keeps the class (a missing tool stays a CommandNotFoundException).
        rethrow_with_context(fmt::format("Failed to umount '{}'", devOrMountpoint));
      }
      logger().warning("Failed to umount '{}' (attempt #{}): {}", devOrMountpoint, attempt,
                       e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms.load()));
    }
  }
}

void rclone_mount(const std::string& dev, const std::string& mountpoint, const Value& options) {
  const Map empty;
  const Map& opts = options.is_map() ? options.as_map() : empty;
  auto get = [&](const char* key) {
    for (const auto& [k, v] : opts)
      if (k == key) return option_text(&v);
    return std::string();
  };
  logging::secret_filter().add_secrets({get("password")});
  std::string rclone = which("zorv-rclone");
  std::string obscured = rclone_obscure(get("password"));
  logging::secret_filter().add_secrets({obscured});
  TempDirectory dir;
  std::string config = dir.path() + "/rclone.conf";
  {
    std::string content = "[zorv_depot]\ntype = webdav\nurl = " + dev +
                          "\nvendor = other\nuser = " + get("username") + "\npass = " + obscured +
                          "\n";
    int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) OSError::raise(errno, config);
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!ok) OSError::raise(EIO, config);
  }
  std::vector<std::string> argv = {rclone,   "mount",        "--config",
                                   config,   "--daemon",     "--vfs-cache-mode",
                                   "writes", "--use-cookies"};
  std::string ca = get("ca_cert_file");
  if (!ca.empty()) argv.insert(argv.end(), {"--ca-cert", ca});
  argv.push_back("zorv_depot:");
  argv.push_back(mountpoint);
  (void)execute_argv(argv);
}

void mount(const std::string& dev_in, const std::string& mountpoint_in, const Value& options_in) {
  if (is_macos()) return mac::mount(dev_in, mountpoint_in, options_in);
  std::string dev = dev_in;
  // Relative mount points become absolute: a name beginning "-" must not
  // reach the tool as an option.
  std::string mountpoint = absolute_path(mountpoint_in);
  Map options = options_in.is_map() ? options_in.as_map() : Map();
  for (const auto& [key, value] : options) {
    check_option_text(key, key);
    if (key != "username" && key != "password") check_option_text(key, option_text(&value));
  }
  struct stat st;
  if (::stat(mountpoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    std::filesystem::create_directories(mountpoint);
  if (is_mounted(mountpoint)) {
    logger().debug("Mountpoint '{}' already mounted, umounting before mount", mountpoint);
    umount(mountpoint);
  }

  std::string fs_type;
  std::string input;
  std::unique_ptr<TempFile> credentials, davfs_config, ca_copy;
  std::string rest;
  bool secure = false;
  if (scheme_is(dev, {"smb", "cifs"}, &rest)) {
    if (!server_and_path(rest)) throw ValueError(fmt::format("Bad smb/cifs uri '{}'", dev));
    fs_type = "cifs";
    auto parts = split(rest, '/');
    dev = "//" + parts[0] + "/" + parts[1];
    Value* user_value = find_option(options, "username");
    std::string username = user_value ? option_text(user_value) : "guest";
    std::string password = option_text(find_option(options, "password"));
    if (username.find('\\') != std::string::npos) {
      std::string collapsed;
      for (char c : username)
        if (!(c == '\\' && !collapsed.empty() && collapsed.back() == '\\')) collapsed += c;
      size_t slash = collapsed.find('\\');
      std::string domain = collapsed.substr(0, slash);
      username = collapsed.substr(slash + 1);
      check_option_text("domain", domain);
      options.set("domain", Value(domain));
    }
    refuse_line_breaks("username", username);
    refuse_line_breaks("password", password);
    logging::secret_filter().add_secrets({password});
    credentials = std::make_unique<TempFile>(
        to_latin9("username=" + username + "\npassword=" + password + "\n"), 0600);
    erase_option(options, "username");
    erase_option(options, "password");
    if (Value* d = find_option(options, "domain"); d && option_text(d).empty())
      erase_option(options, "domain");
    options.set("credentials", Value(credentials->path()));
  } else if (scheme_is(dev, {"http", "webdav"}, &rest, &secure)) {
    if (!server_and_path(rest)) throw ValueError(fmt::format("Bad webdav url '{}'", dev));
    dev = std::string(secure ? "https" : "http") + "://" + rest;
    std::string username = option_text(find_option(options, "username"));
    std::string password = option_text(find_option(options, "password"));
    refuse_line_breaks("url", dev);
    refuse_line_breaks("username", username);
    refuse_line_breaks("password", password);
    logging::secret_filter().add_secrets({password});
    bool have_rclone = true;
    try {
      (void)which("zorv-rclone");
    } catch (const CommandNotFoundException&) {
      have_rclone = false;
    }
    if (have_rclone) {
      rclone_mount(dev, mountpoint, Value(options));
      return;
    }
    logger().debug("zorv-rclone not found, using fallback behaviour with davfs2");
    fs_type = "davfs";
    std::string conf = "n_cookies 1\ncache_size 0\ntable_size 16384\nuse_locks 0\n";
    if (Value* ca = find_option(options, "ca_cert_file"); ca && !option_text(ca).empty()) {
      std::string ca_path = absolute_path(option_text(ca));
      if (::stat(ca_path.c_str(), &st) != 0)
        throw RuntimeError(fmt::format("ca_cert_file {} not found", ca_path));
      std::ifstream in(ca_path, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      ca_copy = std::make_unique<TempFile>(content, 0644);
      conf += "trust_ca_cert " + ca_copy->path() + "\n";
    }
    davfs_config = std::make_unique<TempFile>(conf, 0644);
    options.set("conf", Value(davfs_config->path()));
    const Value* verify = find_option(options, "verify_server_cert");
    bool accept_untrusted = verify && !forceBool(*verify);
    input = username + "\n" + password + "\n" + (accept_untrusted ? "y" : "n") + "\n";
    erase_option(options, "username");
    erase_option(options, "password");
  } else if (starts_with(dev, "/")) {
    // mounted as it is
  } else if (starts_with(lower(dev), "file://")) {
    dev = dev.substr(7);
  } else {
    throw ValueError(fmt::format("Cannot mount unknown fs type '{}'", dev));
  }

  std::vector<std::string> opts = option_list(options);
  try {
    try {
      run_mount(fs_type, opts, dev, mountpoint, input);
    } catch (const RuntimeError& e) {
      std::string text = e.what();
      if (fs_type != "cifs" || std::find(opts.begin(), opts.end(), "vers=2.0") != opts.end() ||
          text.find("error(95)") == std::string::npos)
        throw;
      logger().warning("Failed to mount '{}': {}, retrying with option vers=2.0", dev, text);
      opts.push_back("vers=2.0");
      run_mount(fs_type, opts, dev, mountpoint, input);
    }
  } catch (const RuntimeError& e) {
    logger().error("Failed to mount '{}': {}", dev, e.what());
    rethrow_with_context(fmt::format("Failed to mount '{}'", dev));
  }
}

}  // namespace zorv::system
