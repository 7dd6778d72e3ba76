// Loggers of the process: get_logger(name) hands out one process-wide Logger
// per dotted name (never freed). Messages are fmt-style format strings; the
// call site's file and line travel with every record. Safe from any thread.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/value.h"

namespace zorv::logging {

// Record levels: lower is more verbose.
enum Level : int {
  NOTSET = 0,
  SECRET = 10,
  TRACE = 20,
  DEBUG = 30,
  INFO = 40,
  NOTICE = 50,
  WARNING = 60,
  ERROR = 70,
  CRITICAL = 80,
  ESSENTIAL = 90,
  NONE = 100,
};

// A format string that also remembers where it was written.
template <typename... Args>
struct FormatAt {
  template <typename S>
  consteval FormatAt(const S& s, std::source_location where = std::source_location::current())
      : format(s), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // True when a record of `level` would be handled by this logger.
  bool is_enabled_for(int level) const;
  // Logs an already formatted message.
  void log(int level, std::string_view message,
           std::source_location where = std::source_location::current()) const;

#define ZORV_LOGGER_LEVEL(method, LEVEL)                                               \
  template <typename... Args>                                                         \
  void method(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {      \
    if (is_enabled_for(LEVEL))                                                        \
      log(LEVEL, fmt::format(f.format, std::forward<Args>(args)...), f.location);     \
  }
  ZORV_LOGGER_LEVEL(secret, SECRET)
  ZORV_LOGGER_LEVEL(trace, TRACE)
  ZORV_LOGGER_LEVEL(debug, DEBUG)
  ZORV_LOGGER_LEVEL(info, INFO)
  ZORV_LOGGER_LEVEL(notice, NOTICE)
  ZORV_LOGGER_LEVEL(warning, WARNING)
  ZORV_LOGGER_LEVEL(error, ERROR)
  ZORV_LOGGER_LEVEL(critical, CRITICAL)
  ZORV_LOGGER_LEVEL(essential, ESSENTIAL)
#undef ZORV_LOGGER_LEVEL

 private:
  std::string name_;
};

// The logger of `name` ("" is the root logger).
Logger& get_logger(std::string_view name = "");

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
