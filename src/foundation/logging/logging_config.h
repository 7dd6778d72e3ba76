// Configuration of the logging facility: where lines go (one console handler
// "zorv_stderr_handler", one log file "zorv_file_handler"), their levels and
// formats, per-logger levels, and listing and removal of handlers. The call
// remembers its stream, formats and levels, so that later calls change only
// what they name. Meant for the main thread during start-up and at the end
// of a run; emitting threads always see a consistent handler list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/handlers.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/logger.h"

namespace zorv::logging {

inline constexpr std::string_view kFileHandlerName = "zorv_file_handler";
inline constexpr std::string_view kStderrHandlerName = "zorv_stderr_handler";

// Options of logging_config; unset ones leave that part as it is. Levels are
// 0-9 (below 10) or record levels.
struct LoggingConfig {
  std::optional<int> stderr_level;
  std::optional<std::string> stderr_format;
  std::optional<std::string> log_file;
  std::optional<int> file_level;
  std::optional<std::string> file_format;
  int64_t file_rotate_max_bytes = 0;
  int file_rotate_backup_count = 0;
  bool remove_handlers = false;
  std::shared_ptr<LogStream> stderr_file;
  // Regular expression (matched at the start of a logger name) to level;
  // entries without a level are skipped.
  std::optional<std::vector<std::pair<std::string, std::optional<int>>>> logger_levels;
};

// The remembered configuration.
struct LoggingState {
  std::optional<int> stderr_level;
  std::optional<std::string> stderr_format;
  std::shared_ptr<LogStream> stderr_file;
  std::optional<int> file_level;
  std::optional<std::string> file_format;
};

// Throws OSError when the log file cannot be opened, KeyError for a negative
// level (before anything changed) and ValueError for a bad expression in
// logger_levels (after the handlers got their formatters).
void logging_config(const LoggingConfig& config);
// logging_config with remove_handlers.
void init_logging(std::optional<int> stderr_level = std::nullopt,
                  std::optional<std::string> stderr_format = std::nullopt,
                  std::optional<std::string> log_file = std::nullopt,
                  std::optional<int> file_level = std::nullopt,
                  std::optional<std::string> file_format = std::nullopt);
LoggingState logging_state();

// Scope: applies `config` and on leaving restores those remembered settings
// that changed.
class UseLoggingConfig {
 public:
  explicit UseLoggingConfig(const LoggingConfig& config);
  ~UseLoggingConfig();
  UseLoggingConfig(const UseLoggingConfig&) = delete;
  UseLoggingConfig& operator=(const UseLoggingConfig&) = delete;

 private:
  LoggingState saved_;
};

// Gives every stream, file, rotating file and styled-console handler a new
// masking formatter.
void set_format(std::string file_format = std::string(DEFAULT_FORMAT),
                std::string stderr_format = std::string(DEFAULT_COLORED_FORMAT),
                std::string datefmt = std::string(DATETIME_FORMAT),
                std::map<std::string, std::string> log_colors = {});

void add_context_filter_to_logger(Logger& logger);
void add_context_filter_to_loggers();
// The root logger, then every other logger in registration order.
std::vector<Logger*> get_all_loggers();
// Handlers of every logger except null handlers, optionally only of the
// given exact kinds and/or name.
std::vector<std::shared_ptr<Handler>> get_all_handlers(
    const std::vector<HandlerKind>& kinds = {},
    const std::optional<std::string>& name = std::nullopt);
void remove_all_handlers(const std::vector<HandlerKind>& kinds = {},
                         const std::optional<std::string>& name = std::nullopt);
// Logger name ("root" for the root logger) to level, sorted by name.
std::vector<std::pair<std::string, int>> get_logger_levels(bool zorv_level = true);
// The listing print_logger_info writes to standard error.
std::string logger_info();
void print_logger_info();
// Back to the start-up state (console handler on standard error at WARNING);
// registered secrets stay.
void reset_logging();

}  // namespace zorv::logging
