#include "foundation/logging/handlers.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/errors.h"
#include "foundation/logging/log_exception.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace {

void write_all(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      OSError::raise(errno, path);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

const std::shared_ptr<const Formatter>& default_formatter() {
  static const auto* formatter =
      new std::shared_ptr<const Formatter>(std::make_shared<const Formatter>());
  return *formatter;
}

}  // namespace

std::string_view handler_kind_name(HandlerKind kind) {
  switch (kind) {
    case HandlerKind::Stream:
      return "StreamHandler";
    case HandlerKind::File:
      return "FileHandler";
    case HandlerKind::RotatingFile:
      return "RotatingFileHandler";
    case HandlerKind::RichConsole:
      return "RichConsoleHandler";
    case HandlerKind::Observable:
      return "ObservableHandler";
    case HandlerKind::Null:
      return "NullHandler";
    case HandlerKind::Other:
      break;
  }
  return "Handler";
}

Handler::Handler(HandlerKind kind, int level) : kind_(kind), level_(level) {}

std::string Handler::name() const {
  MutexLock lock(settings_lock_);
  return name_;
}

void Handler::set_name(std::string name) {
  MutexLock lock(settings_lock_);
  name_ = std::move(name);
}

std::shared_ptr<const Formatter> Handler::formatter() const {
  MutexLock lock(settings_lock_);
  return formatter_;
}

void Handler::set_formatter(std::shared_ptr<const Formatter> formatter) {
  auto* masking = dynamic_cast<const ContextSecretFormatter*>(formatter.get());
  MutexLock lock(settings_lock_);
  formatter_masks_ = masking && masking->mask_secrets();
  formatter_ = std::move(formatter);
}

// The text of one line being written: a buffer kept per thread, so that no
// line allocates, or a buffer of its own when a handler runs inside another
// one on the same thread (a stream or observer that logs).
class LineBuffer {
 public:
  LineBuffer() : nested_(depth()++ > 0) {
    if (!nested_) shared().clear();
  }
  ~LineBuffer() {
    --depth();
    if (!nested_ && shared().capacity() > 65536) std::string().swap(shared());
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  std::string& text() { return nested_ ? own_ : shared(); }

 private:
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
  static std::string& shared() {
    thread_local std::string s;
    return s;
  }
  bool nested_;
  std::string own_;
};

std::string Handler::format(const LogRecord& record, const FormatExtras& extras) const {
  std::string line;
  format_to(line, record, extras);
  return line;
}

void Handler::format_to(std::string& line, const LogRecord& record,
                        const FormatExtras& extras) const {
  std::shared_ptr<const Formatter> formatter;
  bool masks;
  {
    MutexLock lock(settings_lock_);
    formatter = formatter_;
    masks = formatter_masks_;
  }
  if (!formatter) formatter = default_formatter();
  formatter->format_to(line, record, extras);
  // Masked whatever formatter someone gave this handler.
  if (!masks) secret_filter().mask(line);
}

void Handler::handle(const LogRecord& record) {
  if (record.levelno < level()) return;
  LineBuffer buffer;
  try {
    std::string& line = buffer.text();
    format_to(line, record);
    line += '\n';
    MutexLock lock(lock_);
    write_line(record, line);
  } catch (...) {
    report_error(record, std::current_exception());
  }
}

void Handler::report_error(const LogRecord& record, std::exception_ptr error) const noexcept {
  handle_log_exception(error, &record, /*to_stderr=*/true);
}

std::string Handler::describe() const {
  return fmt::format("<{} ({})>", handler_kind_name(kind_), level_name(level()));
}

void FdStream::write(std::string_view text) { write_all(fd_, text, name_); }

std::optional<bool> FdStream::is_terminal() const { return ::isatty(fd_) == 1; }

bool FdStream::same_as(const LogStream& other) const {
  auto* fd_stream = dynamic_cast<const FdStream*>(&other);
  return fd_stream && fd_stream->fd_ == fd_;
}

std::shared_ptr<LogStream> standard_error_stream() {
  static const auto* stream =
      new std::shared_ptr<LogStream>(std::make_shared<FdStream>(2, "<stderr>"));
  return *stream;
}

StreamHandler::StreamHandler(std::shared_ptr<LogStream> stream, int level)
    : StreamHandler(HandlerKind::Stream, std::move(stream), level) {}

StreamHandler::StreamHandler(HandlerKind kind, std::shared_ptr<LogStream> stream, int level)
    : Handler(kind, level), stream_(stream ? std::move(stream) : standard_error_stream()) {}

void StreamHandler::handle(const LogRecord& record) {
  if (!stream_->self_serialising()) return Handler::handle(record);
  if (record.levelno < level()) return;
  LineBuffer buffer;
  try {
    std::string& line = buffer.text();
    format_to(line, record);
    line += '\n';
    stream_->write(line);
  } catch (...) {
    report_error(record, std::current_exception());
  }
}

void StreamHandler::write_line(const LogRecord&, std::string& line) { stream_->write(line); }

std::string StreamHandler::describe() const {
  return fmt::format("<StreamHandler {} ({})>", stream_->describe(), level_name(level()));
}

FileHandler::FileHandler(std::string path, int level)
    : FileHandler(HandlerKind::File, std::move(path), level) {}

FileHandler::FileHandler(HandlerKind kind, std::string path, int level)
    : Handler(kind, level), path_(std::move(path)) {
  reopen();
}

FileHandler::~FileHandler() {
  if (fd_ >= 0) ::close(fd_);
}

void FileHandler::reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) OSError::raise(errno, path_);
}

void FileHandler::write_line(const LogRecord&, std::string& line) {
  if (fd_ < 0) reopen();
  write_all(fd_, line, path_);
}

std::string FileHandler::describe() const {
  return fmt::format("<FileHandler {} ({})>", path_, level_name(level()));
}

RotatingFileHandler::RotatingFileHandler(std::string path, int64_t max_bytes, int backup_count,
                                         int level)
    : FileHandler(HandlerKind::RotatingFile, std::move(path), level),
      max_bytes_(max_bytes),
      backup_count_(backup_count) {}

void RotatingFileHandler::write_line(const LogRecord& record, std::string& line) {
  if (fd_ < 0) reopen();
  if (max_bytes_ > 0 && backup_count_ > 0) {
    struct stat st {};
    // Only regular files rotate; an empty file is never moved to a backup
    // (that would push a real backup out for nothing).
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size + static_cast<int64_t>(line.size()) >= max_bytes_)
      rotate();
  }
  FileHandler::write_line(record, line);
}

void RotatingFileHandler::rotate() {
  ::close(fd_);
  fd_ = -1;
  for (int i = backup_count_ - 1; i >= 1; --i) {
    std::string from = fmt::format("{}.{}", path_, i);
    if (::access(from.c_str(), F_OK) == 0)
      ::rename(from.c_str(), fmt::format("{}.{}", path_, i + 1).c_str());
  }
  std::string first = path_ + ".1";
  if (::rename(path_.c_str(), first.c_str()) != 0 && errno != ENOENT) {
    int error = errno;
    reopen();
    OSError::raise(error, path_);
  }
  reopen();
}

std::string RotatingFileHandler::describe() const {
  return fmt::format("<RotatingFileHandler {} ({})>", path_, level_name(level()));
}

}  // namespace zorv::logging
