// One log record: what a logging call carries from the logger to the
// handlers. Built by Logger on the logging thread, read (never changed) by
// every handler; not copyable, since its text views point into its own storage
// or into static data of the call site.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv::logging {

class Logger;

struct LogRecord {
  LogRecord() = default;
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  const Logger* logger = nullptr;
  std::string_view name;  // the logger's name
  int levelno = 0;
  std::string message;  // arguments already filled in
  std::string_view pathname;
  int lineno = 0;
  std::string_view func_name;
  int64_t created_ns = 0;  // wall clock, nanoseconds since the epoch
  uint64_t thread = 0;     // kernel thread id
  int process = 0;
  // The context map current when the record was made (never null once
  // filtered); the entry "logger" is implied at its end unless present.
  std::shared_ptr<const Map> context;
  std::string trace;  // failure trace following the line, empty when none
  // Owned text for records from scripts (pathname and func_name point here).
  std::string owned_pathname;
  std::string owned_func_name;

  // Base name of pathname.
  std::string_view filename() const;
  // filename without its extension.
  std::string_view module() const;
};

}  // namespace zorv::logging
