// Loggers of the process: get_logger(name) hands out one process-wide Logger
// per dotted name (never freed). Messages are fmt-style format strings; the
// call site's file and line travel with every record. Safe from any thread.
// Levels, tables and line formats: levels.h; configuration: logging_config.h;
// context and secrets: log_context.h, secret_filter.h.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/source_location.h"
#include "foundation/value.h"

namespace zorv::logging {

// Record levels: lower is more verbose.
enum Level : int {
  NOTSET = 0,
  SECRET = 10,
  CONFIDENTIAL = 10,
  TRACE = 20,
  DEBUG2 = 20,
  DEBUG = 30,
  INFO = 40,
  NOTICE = 50,
  WARNING = 60,
  WARN = 60,
  ERROR = 70,
  CRITICAL = 80,
  ESSENTIAL = 90,
  DEVEL = 90,
  COMMENT = 90,
  NONE = 100,
};

class Handler;
struct LogRecord;

// A format string that also remembers where it was written.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& s, SourceLocation where = SourceLocation::current())
      : format(s), location(where) {}
  fmt::format_string<Args...> format;
  SourceLocation location;
};

// Where a record was written, for callers that are not C++ code (scripts).
struct CallSite {
  std::string pathname;
  int lineno = 0;
  std::string func_name;
};

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  const std::string& name() const { return name_; }

  // True when a record of `level` would be handled by this logger (its
  // effective level is `level` or below). One atomic load.
  bool is_enabled_for(int level) const;
  // Logs an already formatted message.
  void log(int level, std::string_view message,
           SourceLocation where = SourceLocation::current()) const;
  // Logs a message written elsewhere (a script); `trace` follows the line.
  void log_at(int level, std::string_view message, const CallSite& where,
              std::string_view trace = {}) const;

#define ZORV_LOGGER_LEVEL(method, LEVEL)                                         \
  template <typename... Args>                                                    \
  void method(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const { \
    if (!is_enabled_for(LEVEL)) return;                                          \
    fmt::memory_buffer text;                                                     \
    fmt::format_to(fmt::appender(text), f.format, std::forward<Args>(args)...);  \
    log_text(LEVEL, std::string_view(text.data(), text.size()), f.location);     \
  }
  ZORV_LOGGER_LEVEL(secret, SECRET)
  ZORV_LOGGER_LEVEL(confidential, SECRET)
  ZORV_LOGGER_LEVEL(trace, TRACE)
  ZORV_LOGGER_LEVEL(debug2, TRACE)
  ZORV_LOGGER_LEVEL(debug, DEBUG)
  ZORV_LOGGER_LEVEL(info, INFO)
  ZORV_LOGGER_LEVEL(notice, NOTICE)
  ZORV_LOGGER_LEVEL(warning, WARNING)
  ZORV_LOGGER_LEVEL(error, ERROR)
  ZORV_LOGGER_LEVEL(critical, CRITICAL)
  ZORV_LOGGER_LEVEL(essential, ESSENTIAL)
  ZORV_LOGGER_LEVEL(comment, ESSENTIAL)
  ZORV_LOGGER_LEVEL(devel, ESSENTIAL)
#undef ZORV_LOGGER_LEVEL

  // The logger's own level, or NOTSET when it takes its nearest ancestor's.
  int level() const { return level_.load(std::memory_order_relaxed); }
  // Accepts record levels (and NOTSET); configuration code translates 0-9 first.
  void set_level(int level);
  int effective_level() const { return effective_.load(std::memory_order_relaxed); }
  // The nearest registered ancestor; nullptr for the root logger.
  Logger* parent() const { return parent_.load(std::memory_order_acquire); }
  bool propagate() const { return propagate_.load(std::memory_order_relaxed); }
  void set_propagate(bool on);

  // The name shown for this logger in the context text; kept per logger name.
  std::string context_name() const;
  void set_context_name(std::string name) const;

  void add_handler(std::shared_ptr<Handler> handler);
  void remove_handler(const Handler& handler);
  std::vector<std::shared_ptr<Handler>> handlers() const;

  // Whether the process-wide context filter is attached (get_logger does it).
  bool has_context_filter() const { return context_filter_.load(std::memory_order_relaxed); }
  void set_context_filter(bool on) { context_filter_.store(on, std::memory_order_relaxed); }

  // Runs the filters on `record` and hands it to the handlers of this logger
  // and its ancestors. Never throws.
  void handle(LogRecord& record) const;

 private:
  friend class LoggerRegistry;
  void log_text(int level, std::string_view message, SourceLocation where) const;
  void emit(int level, std::string_view message, std::string_view pathname, int lineno,
            std::string_view func_name, std::string_view trace, bool owned) const;

  std::string name_;
  std::atomic<int> level_{NOTSET};
  std::atomic<int> effective_{NOTSET};
  std::atomic<Logger*> parent_{nullptr};
  std::atomic<bool> propagate_{true};
  std::atomic<bool> context_filter_{false};
  // Copy-on-write under the registry lock; emitters take a snapshot of the
  // chain: the handlers of this logger and of the ancestors records reach.
  std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> handlers_;
  std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> chain_;
};

// The logger of `name` ("" and "root" are the root logger), created on first
// request with the context filter attached. The first call sets up logging.
Logger& get_logger(std::string_view name = "");

// While one lives on a thread, records that thread writes are counted and
// dropped instead of handled: for work done tentatively on a helper thread
// that is redone in order on the caller's thread whenever it would have
// written a record.
class HeldBackRecords {
 public:
  HeldBackRecords();
  ~HeldBackRecords();
  HeldBackRecords(const HeldBackRecords&) = delete;
  HeldBackRecords& operator=(const HeldBackRecords&) = delete;
  size_t count() const { return count_; }

 private:
  friend class Logger;
  size_t count_ = 0;
  HeldBackRecords* outer_;
};

}  // namespace zorv::logging

// Values format with their str() form: fmt::format("{}", value).
template <>
struct fmt::formatter<zorv::Value> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const zorv::Value& v, Ctx& ctx) const {
    std::string s = v.str();
    return fmt::formatter<std::string_view>::format(s, ctx);
  }
};
