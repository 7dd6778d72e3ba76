// Handlers: where formatted lines go. Each handler has a kind (told apart
// exactly: a rotating file handler is no plain file handler), a name, a level
// (NOTSET passes everything) and a formatter, and writes one whole line at a
// time under its own lock. Failures while writing never reach the logging
// code: they go to handle_log_exception. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/formatter.h"
#include "foundation/logging/record.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

enum class HandlerKind { Stream, File, RotatingFile, RichConsole, Observable, Null, Other };
std::string_view handler_kind_name(HandlerKind kind);

class Handler {
 public:
  explicit Handler(HandlerKind kind, int level = 0);
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HandlerKind kind() const { return kind_; }
  std::string name() const;
  void set_name(std::string name);
  int level() const { return level_.load(std::memory_order_relaxed); }
  void set_level(int level) { level_.store(level, std::memory_order_relaxed); }
  std::shared_ptr<const Formatter> formatter() const;
  void set_formatter(std::shared_ptr<const Formatter> formatter);

  // Checks the level, formats and writes; never throws.
  virtual void handle(const LogRecord& record);
  // "<StreamHandler <stderr> (WARNING)>" and the like.
  virtual std::string describe() const;

 protected:
  // The masked line for `record` (masked also when the formatter is not a
  // context-and-secret formatter).
  std::string format(const LogRecord& record, const FormatExtras& extras = {}) const;
  // The same, appended to `out` (which must be empty).
  void format_to(std::string& out, const LogRecord& record, const FormatExtras& extras = {}) const;
  // Writes one formatted line; handle() calls it with lock_ held.
  virtual void write_line(const LogRecord& record, std::string& line) ZORV_REQUIRES(lock_) = 0;
  void report_error(const LogRecord& record, std::exception_ptr error) const noexcept;
  Mutex lock_;

 private:
  const HandlerKind kind_;
  std::atomic<int> level_;
  mutable Mutex settings_lock_;
  std::string name_ ZORV_GUARDED_BY(settings_lock_);
  std::shared_ptr<const Formatter> formatter_ ZORV_GUARDED_BY(settings_lock_);
  // A masking context-and-secret formatter.
  bool formatter_masks_ ZORV_GUARDED_BY(settings_lock_) = false;
};

// A text stream for console lines: standard error, another descriptor, or
// (from the scripting package) a script's file object.
class LogStream {
 public:
  virtual ~LogStream() = default;
  // Writes `text` whole and flushes. Throws OSError on failure.
  virtual void write(std::string_view text) = 0;
  // Whether the stream is a terminal, or nullopt when it cannot tell.
  virtual std::optional<bool> is_terminal() const = 0;
  virtual bool same_as(const LogStream& other) const { return this == &other; }
  // True for streams that serialise writes themselves (the handler then takes
  // no lock of its own around the write).
  virtual bool self_serialising() const { return false; }
  virtual bool is_styled_console() const { return false; }
  virtual std::string describe() const = 0;
};

// A descriptor that stays open (not owned).
class FdStream : public LogStream {
 public:
  explicit FdStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void write(std::string_view text) override;
  std::optional<bool> is_terminal() const override;
  bool same_as(const LogStream& other) const override;
  std::string describe() const override { return name_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
};
// The process's standard error (one shared object).
std::shared_ptr<LogStream> standard_error_stream();

class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::shared_ptr<LogStream> stream, int level = 0);
  const std::shared_ptr<LogStream>& stream() const { return stream_; }
  void handle(const LogRecord& record) override;
  std::string describe() const override;

 protected:
  StreamHandler(HandlerKind kind, std::shared_ptr<LogStream> stream, int level);
  void write_line(const LogRecord& record, std::string& line) override ZORV_REQUIRES(lock_);

 private:
  std::shared_ptr<LogStream> stream_;
};

// Appends to a file (created with mode 0666 less the umask). Throws OSError
// when the file cannot be opened.
class FileHandler : public Handler {
 public:
  explicit FileHandler(std::string path, int level = 0);
  ~FileHandler() override;
  const std::string& path() const { return path_; }
  std::string describe() const override;

 protected:
  FileHandler(HandlerKind kind, std::string path, int level);
  void write_line(const LogRecord& record, std::string& line) override ZORV_REQUIRES(lock_);
  void reopen();
  int fd_ = -1;
  std::string path_;
};

// A file handler that, when the next line would make the file reach
// `max_bytes`, renames it to "<path>.1" (older backups shift up, at most
// `backup_count` are kept) and starts a new file. With a backup count of 0
// the file is never rotated.
class RotatingFileHandler : public FileHandler {
 public:
  RotatingFileHandler(std::string path, int64_t max_bytes, int backup_count, int level = 0);
  int64_t max_bytes() const { return max_bytes_; }
  int backup_count() const { return backup_count_; }
  std::string describe() const override;

 protected:
  void write_line(const LogRecord& record, std::string& line) override ZORV_REQUIRES(lock_);

 private:
  void rotate();
  int64_t max_bytes_;
  int backup_count_;
};

class NullHandler : public Handler {
 public:
  NullHandler() : Handler(HandlerKind::Null) {}
  void handle(const LogRecord&) override {}

 protected:
  void write_line(const LogRecord&, std::string&) override ZORV_REQUIRES(lock_) {}
};

}  // namespace zorv::logging
