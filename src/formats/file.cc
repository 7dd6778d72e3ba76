#include "formats/file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

struct ModeFlags {
  int flags = 0;
  bool binary = false;
  bool readable = false;
  bool writable = false;
};

ModeFlags parse_mode(const std::string& mode) {
  ModeFlags m;
  int kinds = 0;
  bool plus = false, text = false;
  std::string seen;
  for (char c : mode) {
    if (seen.find(c) != std::string::npos ||
        std::string_view("rwxabt+").find(c) == std::string_view::npos) {
      throw ValueError(fmt::format("invalid mode: '{}'", mode));
    }
    seen += c;
    switch (c) {
      case 'r':
        kinds++;
        m.readable = true;
        break;
      case 'w':
        kinds++;
        m.writable = true;
        m.flags |= O_CREAT | O_TRUNC;
        break;
      case 'x':
        kinds++;
        m.writable = true;
        m.flags |= O_CREAT | O_EXCL;
        break;
      case 'a':
        kinds++;
        m.writable = true;
        m.flags |= O_CREAT | O_APPEND;
        break;
      case 'b':
        m.binary = true;
        break;
      case 't':
        text = true;
        break;
      case '+':
        plus = true;
        break;
    }
  }
  if (kinds != 1 || (m.binary && text)) throw ValueError(fmt::format("invalid mode: '{}'", mode));
  if (plus) m.readable = m.writable = true;
  m.flags |= m.readable && m.writable ? O_RDWR : m.writable ? O_WRONLY : O_RDONLY;
  return m;
}

void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, path);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Universal newlines: "\r\n" and "\r" become "\n".
std::string translate_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// ---- FileHandle ----

FileHandle::FileHandle(const std::string& path, Options options)
    : path_(path), options_(std::move(options)) {
  ModeFlags m = parse_mode(options_.mode);
  binary_ = m.binary;
  readable_ = m.readable;
  writable_ = m.writable;
  if (binary_ && options_.encoding) {
    throw ValueError("binary mode doesn't take an encoding argument");
  }
  if (options_.encoding) check_encoding(*options_.encoding);
  errors_ = codec_errors_from_name(options_.errors);
  fd_ = ::open(path.c_str(), m.flags | O_CLOEXEC, 0666);
  if (fd_ < 0) OSError::raise(errno, path);
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    OSError::raise(EISDIR, path);
  }
}

FileHandle::~FileHandle() {
  try {
    close();
  } catch (...) {
  }
}

void FileHandle::check_open() const {
  if (fd_ < 0) throw ValueError("I/O operation on closed file.");
}

int FileHandle::fileno() const {
  check_open();
  return fd_;
}

void FileHandle::flush_writes() {
  if (write_buffer_.empty()) return;
  std::string data = std::move(write_buffer_);
  write_buffer_.clear();
  write_all(fd_, data, path_);
}

std::string FileHandle::read_raw_all() {
  std::string data;
  struct stat st {};
  // Straight into the result, sized by the file; grown when the file grew.
  size_t capacity =
      ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  data.resize(capacity);
  size_t have = 0;
  while (true) {
    if (have == data.size()) data.resize(data.size() * 2);
    ssize_t got = ::read(fd_, data.data() + have, data.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, path_);
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  data.resize(have);
  return data;
}

std::pair<std::shared_ptr<char[]>, size_t> FileHandle::read_buffer() {
  check_open();
  flush_writes();
  struct stat st {};
  size_t capacity =
      ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  std::shared_ptr<char[]> data(new char[capacity]);
  size_t have = 0;
  while (true) {
    if (have == capacity) {
      std::shared_ptr<char[]> bigger(new char[capacity * 2]);
      std::memcpy(bigger.get(), data.get(), have);
      data = std::move(bigger);
      capacity *= 2;
    }
    ssize_t got = ::read(fd_, data.get() + have, capacity - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, path_);
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return {std::move(data), have};
}

std::string FileHandle::decode(std::string data, bool final) {
  if (!options_.encoding) {
    // The platform's plain open: UTF-8, strict, universal newlines.
    return translate_newlines(decode_text(data, "utf-8", CodecErrors::kStrict));
  }
  return decode_text(data, *options_.encoding, errors_);
}

std::string FileHandle::read(int64_t size) {
  check_open();
  if (!readable_) throw OSError("not readable");
  flush_writes();
  if (binary_) {
    if (size < 0) return read_raw_all();
    std::string out(static_cast<size_t>(size), '\0');
    size_t have = 0;
    while (have < out.size()) {
      ssize_t got = ::read(fd_, out.data() + have, out.size() - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        OSError::raise(errno, path_);
      }
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    out.resize(have);
    return out;
  }
  decoded_ += decode(read_raw_all(), true);
  if (size < 0 || static_cast<size_t>(size) >= utf8_length(decoded_)) return std::move(decoded_);
  std::string out = utf8_prefix(decoded_, static_cast<size_t>(size));
  decoded_.erase(0, out.size());
  return out;
}

std::string FileHandle::readline() {
  check_open();
  if (!readable_) throw OSError("not readable");
  flush_writes();
  if (binary_) {
    std::string out;
    char c;
    while (true) {
      ssize_t got = ::read(fd_, &c, 1);
      if (got < 0) {
        if (errno == EINTR) continue;
        OSError::raise(errno, path_);
      }
      if (got == 0) break;
      out += c;
      if (c == '\n') break;
    }
    return out;
  }
  decoded_ += decode(read_raw_all(), true);
  size_t end = decoded_.find('\n');
  end = end == std::string::npos ? decoded_.size() : end + 1;
  std::string out = decoded_.substr(0, end);
  decoded_.erase(0, end);
  return out;
}

size_t FileHandle::write(std::string_view data) {
  check_open();
  if (!writable_) throw OSError("not writable");
  if (!binary_ && options_.encoding) {
    write_buffer_ += encode_text(data, *options_.encoding, errors_);
  } else {
    write_buffer_.append(data);
  }
  if (write_buffer_.size() >= (1u << 20)) flush_writes();
  return binary_ ? data.size() : utf8_length(data);
}

void FileHandle::flush() {
  check_open();
  flush_writes();
}

int64_t FileHandle::seek(int64_t offset, int whence) {
  check_open();
  flush_writes();
  decoded_.clear();
  off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) OSError::raise(errno, path_);
  return pos;
}

int64_t FileHandle::tell() {
  check_open();
  flush_writes();
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) OSError::raise(errno, path_);
  if (!decoded_.empty()) {
    std::string ahead = options_.encoding
                            ? encode_text(decoded_, *options_.encoding, CodecErrors::kReplace)
                            : decoded_;
    pos -= static_cast<off_t>(ahead.size());
  }
  return pos;
}

int64_t FileHandle::truncate(std::optional<int64_t> size) {
  check_open();
  flush_writes();
  int64_t at = size ? *size : tell();
  if (::ftruncate(fd_, static_cast<off_t>(at)) != 0) OSError::raise(errno, path_);
  return at;
}

void FileHandle::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  try {
    flush_writes();
  } catch (...) {
    fd_ = -1;
    ::close(fd);
    throw;
  }
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) OSError::raise(errno, path_);
}

// ---- File ----

File::File(const Value& filename) : filename_(forceFilename(filename)) {}

File::~File() = default;

void File::setFilename(const Value& filename) { filename_ = forceFilename(filename); }

bool File::exists() const {
  struct stat st {};
  return ::lstat(filename_.c_str(), &st) == 0 && ::stat(filename_.c_str(), &st) == 0;
}

void File::delete_file() {
  struct stat st {};
  if (::lstat(filename_.c_str(), &st) != 0) return;
  if (::unlink(filename_.c_str()) != 0 && errno != ENOENT) OSError::raise(errno, filename_);
}

void File::chown(const Value& user, const Value& group) {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<char> buffer(16384);
  if (user.is_int() || user.is_bool()) {
    if (user.as_int() >= 0) uid = static_cast<uid_t>(user.as_int());
  } else if (!user.is_null()) {
    std::string name = forceUnicode(user);
    struct passwd pw {
    }, *found = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
      throw ValueError(fmt::format("Unknown user '{}'", name));
    }
    uid = found->pw_uid;
  }
  if (group.is_int() || group.is_bool()) {
    if (group.as_int() >= 0) gid = static_cast<gid_t>(group.as_int());
  } else if (!group.is_null()) {
    std::string name = forceUnicode(group);
    struct group gr {
    }, *found = nullptr;
    if (::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found) {
      throw ValueError(fmt::format("Unknown group '{}'", name));
    }
    gid = found->gr_gid;
  }
  if (::chown(filename_.c_str(), uid, gid) != 0) OSError::raise(errno, filename_);
}

void File::chmod(const Value& mode) {
  auto m = static_cast<mode_t>(forceOct(mode));
  if (::chmod(filename_.c_str(), m) != 0) OSError::raise(errno, filename_);
}

void File::create(const Value& user, const Value& group, const Value& mode) {
  if (!exists()) {
    open("w");
    close();
  }
  if (!user.is_null() || !group.is_null()) chown(user, group);
  if (!mode.is_null()) chmod(mode);
}

std::shared_ptr<FileHandle> File::open(const std::string& mode) {
  handle_ = std::make_shared<FileHandle>(filename_, FileHandle::Options{mode, std::nullopt});
  return handle_;
}

void File::close() {
  if (!handle_) return;
  auto handle = std::move(handle_);
  handle_.reset();
  handle->close();
}

// ---- LockableFile ----

LockableFile::LockableFile(const Value& filename, int64_t lockFailTimeout)
    : File(filename), lock_fail_timeout_(lockFailTimeout) {}

std::shared_ptr<FileHandle> LockableFile::open(const std::string& mode) {
  return open_locked(mode, default_encoding(), "replace");
}

std::shared_ptr<FileHandle> LockableFile::open_locked(const std::string& mode,
                                                      const std::optional<std::string>& encoding,
                                                      const std::string& errors) {
  handle_ = lock_and_open(mode, encoding, errors);
  return handle_;
}

std::shared_ptr<FileHandle> LockableFile::lock_and_open(const std::string& mode,
                                                        const std::optional<std::string>& encoding,
                                                        const std::string& errors) const {
  // Truncating modes open without truncation and truncate once the exclusive
  // lock is held, so that a reader never sees a half-truncated file. "w+"
  // gets the same treatment as "w": truncating it before the lock would
  // defeat the lock just the same.
  std::string open_mode = mode;
  bool truncate = false;
  if (mode.find('w') != std::string::npos && exists()) {
    open_mode.clear();
    for (char c : mode) {
      if (c == 'w') c = 'r';
      if (c != '+') open_mode += c;
    }
    open_mode += '+';
    truncate = true;
  }
  FileHandle::Options options{open_mode, std::nullopt, errors};
  if (encoding) {
    // Text through a codec: the handle reads bytes and converts them itself.
    std::string without_t;
    for (char c : open_mode)
      if (c != 't') without_t += c;
    options.mode = without_t;
    if (options.mode.find('b') == std::string::npos) options.encoding = encoding;
  }
  auto handle = std::make_shared<FileHandle>(filename_, options);
  bool shared = mode == "r" || mode == "rb";
  int64_t counter = 0;
  bool locked = false;
  while (counter < lock_fail_timeout_) {
    logger().debug("Trying to lock file '{}' ({}/{})", filename_, counter, lock_fail_timeout_);
    if (::flock(handle->fileno(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
      logger().debug("File '{}' locked after {} millis", filename_, counter);
      locked = true;
      break;
    }
    counter += 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!locked) {
    handle->close();
    throw OSError(
        fmt::format("Failed to lock file '{}' after {} millis", filename_, lock_fail_timeout_));
  }
  if (truncate) {
    handle->seek(0);
    handle->truncate(0);
  }
  return handle;
}

void LockableFile::close() {
  if (!handle_) return;
  auto handle = std::move(handle_);
  handle_.reset();
  handle->flush();
  handle->close();
}

}  // namespace zorv::formats
