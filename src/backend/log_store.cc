// The log store of the configuration-data backend: log_write, log_read and
// backend_getSystemConfiguration over one file per log type and object
// below the log directory, with a size limit and numbered rotation.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>

#include "backend/config_data_backend.h"
#include "formats/server_config_files.h"
#include "formats/text_codec.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/formatting.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

namespace {

namespace fs = std::filesystem;

logging::Logger& log() { return logging::get_logger("zorv.general"); }

constexpr mode_t kLogFileMode = 0640;
// Rotated copies keep the live log's mode: a log may hold what others must
// not read.
constexpr mode_t kRotatedFileMode = 0640;
constexpr mode_t kTypeDirMode = 02770;

const LogType* find_log_type(std::string_view name) {
  for (const LogType& type : LOG_TYPES)
    if (type.name == name) return &type;
  return nullptr;
}

// Writers of one log file take turns (striped by path).
Mutex& log_file_mutex(const std::string& path) {
  static std::array<Mutex, 64> mutexes;
  return mutexes[std::hash<std::string>{}(path) % mutexes.size()];
}

std::string errno_text(const std::string& path) {
  return fmt::format("[Errno {}] {}: '{}'", errno, std::strerror(errno), path);
}

// Sets group and mode; a failure is logged.
void set_permissions(const std::string& path, const std::string& group, mode_t mode) {
  try {
    struct group* entry = ::getgrnam(group.c_str());
    if (!entry) throw OSError(fmt::format("Unknown group '{}'", group));
    if (::chown(path.c_str(), static_cast<uid_t>(-1), entry->gr_gid) != 0)
      throw OSError(errno_text(path));
    if (::chmod(path.c_str(), mode) != 0) throw OSError(errno_text(path));
  } catch (const Exception& e) {
    log().error("Failed to set file permissions on '{}': {}", path, e.message());
  }
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Copy number of a rotated file name's last suffix, or nullopt for no number.
std::optional<int64_t> copy_number(std::string_view suffix) {
  if (suffix.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), n);
  if (ec != std::errc() || end != suffix.data() + suffix.size()) return std::nullopt;
  return n;
}

}  // namespace

void ConfigDataBackend::rotate_log(const std::string& path, bool append, size_t new_bytes) {
  try {
    bool rotate = !append;
    if (append) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 &&
          static_cast<int64_t>(st.st_size) + static_cast<int64_t>(new_bytes) > max_log_size_)
        rotate = true;
    }
    if (!rotate) return;
    log().info("Rotating file '{}'", path);
    if (keep_rotated_logs_ <= 0) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw OSError(errno_text(path));
    } else {
      for (int64_t n = keep_rotated_logs_; n >= 1; --n) {
        std::string source = n == 1 ? path : fmt::format("{}.{}", path, n - 1);
        std::string target = fmt::format("{}.{}", path, n);
        if (!file_exists(source)) continue;
        if (::rename(source.c_str(), target.c_str()) != 0) throw OSError(errno_text(source));
        set_permissions(target, log_group(), kRotatedFileMode);
      }
    }
    // Stray copies: the log file's name, a point and one more name part.
    // The type directory holds every object's logs, and another object's
    // id may begin with this log's file name ("pc1.log.example.org" beside
    // "pc1"): its files always carry a further point (".log"), so a suffix
    // with a point is never one of this log's copies.
    fs::path file(path);
    std::string prefix = file.filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      std::string name = entry.path().filename().string();
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view suffix = std::string_view(name).substr(prefix.size());
      if (suffix.find('.') != std::string_view::npos) continue;
      auto n = copy_number(suffix);
      if (!n || *n > keep_rotated_logs_) fs::remove(entry.path());
    }
  } catch (const std::exception& e) {
    std::string text = e.what();
    if (auto* ours = dynamic_cast<const Exception*>(&e)) text = ours->message();
    log().error("Failed to rotate log files: {}", text);
  }
}

std::string ConfigDataBackend::log_group() const {
  return log_group_.empty() ? formats::ZORV_ADMIN_GROUP() : log_group_;
}

void ConfigDataBackend::add_log_methods() {
  add_method(
      make_descriptor("log_write",
                      {{"logType"}, {"data"}, {"objectId", Value()}, {"append", false}}),
      [this](CallArgs& a) -> Value {
        std::string log_type = forceUnicode(a[0]);
        if (!find_log_type(log_type))
          throw BackendBadValueError(fmt::format("Unknown log type '{}'", log_type));
        if (!a[2].truthy())
          throw BackendBadValueError(fmt::format("Writing {} log requires an objectId", log_type));
        std::string object_id = forceObjectId(a[2]);
        bool append = forceBool(a[3]);
        std::string data =
            formats::decode_text(forceUnicode(a[1]), "utf-8", formats::CodecErrors::kReplace);
        std::string_view bytes(data);
        if (bytes.size() > static_cast<size_t>(LOG_SIZE_HARD_LIMIT)) {
          bytes = bytes.substr(bytes.size() - static_cast<size_t>(LOG_SIZE_HARD_LIMIT));
          size_t newline = bytes.find('\n');
          if (newline != std::string_view::npos && newline > 0) bytes = bytes.substr(newline + 1);
        }
        std::string dir = log_dir_ + "/" + log_type;
        if (::mkdir(dir.c_str(), kTypeDirMode) == 0) {
          ::chmod(dir.c_str(), kTypeDirMode);  // the umask may have cut the mode
        } else if (errno != EEXIST) {
          throw OSError(errno, std::strerror(errno), dir);
        }
        std::string path = dir + "/" + object_id + ".log";

        MutexLock lock(log_file_mutex(path));
        rotate_log(path, append, bytes.size());
        int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC),
                        kLogFileMode);
        if (fd < 0) throw OSError(errno, std::strerror(errno), path);
        size_t done = 0;
        while (done < bytes.size()) {
          ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            int err = errno;
            ::close(fd);
            throw OSError(err, std::strerror(err), path);
          }
          done += static_cast<size_t>(n);
        }
        if (::close(fd) != 0) throw OSError(errno, std::strerror(errno), path);
        set_permissions(path, log_group(), kLogFileMode);
        return Value();
      });

  add_method(
      make_descriptor("log_read", {{"logType"}, {"objectId", Value()}, {"maxSize", 0}}),
      [this](CallArgs& a) -> Value {
        std::string log_type = forceUnicode(a[0]);
        int64_t max_size = forceInt(a[2]);
        const LogType* type = find_log_type(log_type);
        if (!type) throw BackendBadValueError(fmt::format("Unknown log type '{}'", log_type));
        std::string path;
        if (a[1].truthy()) {
          path = fmt::format("{}/{}/{}.log", log_dir_, log_type, forceObjectId(a[1]));
        } else if (type->needs_object_id) {
          throw BackendBadValueError(fmt::format("Log type '{}' requires objectId", log_type));
        } else {
          path = fmt::format("{}/{}/zorvconfd.log", log_dir_, log_type);
        }
        std::string raw;
        {
          MutexLock lock(log_file_mutex(path));
          int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) {
            if (errno == ENOENT) return Value("");
            throw OSError(errno, std::strerror(errno), path);
          }
          char buffer[65536];
          for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
              int err = errno;
              ::close(fd);
              throw OSError(err, std::strerror(err), path);
            }
            if (n == 0) break;
            raw.append(buffer, static_cast<size_t>(n));
          }
          ::close(fd);
        }
        std::string text = formats::decode_text(raw, "utf-8", formats::CodecErrors::kReplace);
        if (max_size > 0) return Value(legacy::truncateLogData(text, max_size));
        return Value(std::move(text));
      });

  add_method(make_descriptor("backend_getSystemConfiguration", {}), [this](CallArgs&) -> Value {
    std::vector<Value> types;
    for (const LogType& type : LOG_TYPES) types.emplace_back(std::string(type.name));
    return Value::map({{"log", Value::map({{"size_limit", max_log_size_},
                                           {"keep_rotated", keep_rotated_logs_},
                                           {"types", Value(std::move(types))}})}});
  });
}

}  // namespace zorv::backend
