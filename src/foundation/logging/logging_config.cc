#include "foundation/logging/logging_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/registry.h"
#include "foundation/logging/styled_console.h"
#include "foundation/text/pattern.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace internal {
void clear_context_names();  // logger.cc
}  // namespace internal

namespace {

Mutex g_config_mutex;
LoggingState g_state ZORV_GUARDED_BY(g_config_mutex);

bool kind_in(HandlerKind kind, const std::vector<HandlerKind>& kinds) {
  return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

void remove_format_field(std::string& format, std::string_view field) {
  for (size_t at; (at = format.find(field)) != std::string::npos;) format.erase(at, field.size());
}

// A logger-name pattern as Python's re.match applies it (anchored at the
// start of the name). Throws ValueError naming the pattern when it does not
// compile.
Pattern logger_name_pattern(const std::string& pattern) {
  try {
    return Pattern(pattern, PatternOptions::python());
  } catch (const ValueError& e) {
    throw ValueError(
        fmt::format("Invalid regular expression {}: {}", py_repr_string(pattern), e.message()));
  }
}

void update_root_level() {
  int lowest = NONE;
  bool any = false;
  for (const auto& handler : get_all_handlers()) {
    if (handler->level() == NOTSET) continue;
    lowest = any ? std::min(lowest, handler->level()) : handler->level();
    any = true;
  }
  LoggerRegistry::root().set_level(any ? lowest : NONE);
}

}  // namespace

namespace internal {

void initial_configuration() {
  LoggingConfig config;
  config.stderr_level = WARNING;
  logging_config(config);
}

void wrap_unmasked_formatters() {
  for (const auto& handler : LoggerRegistry::root().handlers()) {
    auto formatter = handler->formatter();
    if (dynamic_cast<const ContextSecretFormatter*>(formatter.get())) continue;
    handler->set_formatter(std::make_shared<ContextSecretFormatter>(formatter, true));
  }
}

}  // namespace internal

namespace {
void configure(const LoggingConfig& config) ZORV_REQUIRES(g_config_mutex);
}  // namespace

void logging_config(const LoggingConfig& config) {
  LoggerRegistry::ensure_initialized();
  MutexLock lock(g_config_mutex);
  configure(config);
}

namespace {
void configure(const LoggingConfig& config) {
  // Everything that can be refused is checked before anything changes.
  std::optional<int> stderr_level, file_level;
  if (config.stderr_level) stderr_level = level_from_user(*config.stderr_level);
  if (config.file_level) file_level = level_from_user(*config.file_level);
  std::vector<std::pair<std::string, int>> logger_levels;
  if (config.logger_levels)
    for (const auto& [pattern, level] : *config.logger_levels)
      if (level) logger_levels.emplace_back(pattern, level_from_user(*level));

  add_context_filter_to_loggers();
  std::string stderr_format = config.stderr_format    ? *config.stderr_format
                              : g_state.stderr_format ? *g_state.stderr_format
                                                      : std::string(DEFAULT_COLORED_FORMAT);
  std::string file_format = config.file_format    ? *config.file_format
                            : g_state.file_format ? *g_state.file_format
                                                  : std::string(DEFAULT_FORMAT);
  Formatter check_stderr(stderr_format), check_file(file_format);  // throws for a bad format
  g_state.stderr_format = stderr_format;
  g_state.file_format = file_format;

  std::shared_ptr<LogStream> stream = config.stderr_file    ? config.stderr_file
                                      : g_state.stderr_file ? g_state.stderr_file
                                                            : standard_error_stream();
  bool stream_changed = !g_state.stderr_file || !g_state.stderr_file->same_as(*stream);
  g_state.stderr_file = stream;
  const bool styled = stream->is_styled_console();
  if (stderr_level) g_state.stderr_level = stderr_level;
  if (file_level) g_state.file_level = file_level;

  Logger& root = LoggerRegistry::root();
  if (config.log_file) {
    if (config.remove_handlers) {
      remove_all_handlers({HandlerKind::File, HandlerKind::RotatingFile});
    } else {
      remove_all_handlers({}, std::string(kFileHandlerName));
    }
    std::shared_ptr<Handler> handler;
    if (config.file_rotate_max_bytes > 0) {
      handler = std::make_shared<RotatingFileHandler>(
          *config.log_file, config.file_rotate_max_bytes, config.file_rotate_backup_count);
    } else {
      handler = std::make_shared<FileHandler>(*config.log_file);
    }
    handler->set_name(std::string(kFileHandlerName));
    // Masking from the first line on, before set_format below.
    handler->set_formatter(
        std::make_shared<ContextSecretFormatter>(std::make_shared<Formatter>(file_format)));
    root.add_handler(handler);
  }
  if (file_level)
    for (const auto& h : get_all_handlers({HandlerKind::File, HandlerKind::RotatingFile}))
      h->set_level(*file_level);
  if (stderr_level) {
    if (stream_changed) {
      if (config.remove_handlers) {
        remove_all_handlers({HandlerKind::Stream});
      } else {
        remove_all_handlers({}, std::string(kStderrHandlerName));
      }
      if (*stderr_level != NONE) {
        std::shared_ptr<Handler> handler;
        if (styled) {
          handler =
              std::make_shared<RichConsoleHandler>(std::static_pointer_cast<StyledConsole>(stream));
        } else {
          handler = std::make_shared<StreamHandler>(stream);
        }
        handler->set_name(std::string(kStderrHandlerName));
        handler->set_formatter(
            std::make_shared<ContextSecretFormatter>(std::make_shared<Formatter>("%(message)s")));
        root.add_handler(handler);
      }
    }
    for (const auto& h : get_all_handlers({HandlerKind::Stream, HandlerKind::RichConsole}))
      h->set_level(*stderr_level);
  }
  update_root_level();

  std::string console_format = stderr_format;
  if (console_format.find("(log_color)") != std::string::npos && !styled &&
      stream->is_terminal() == false) {
    remove_format_field(console_format, "%(log_color)s");
    remove_format_field(console_format, "%(reset)s");
  }
  std::exception_ptr pattern_error;
  try {
    if (!logger_levels.empty()) {
      std::vector<Logger*> loggers = get_all_loggers();
      loggers.erase(loggers.begin());  // not the root logger
      for (const auto& [pattern, level] : logger_levels) {
        const Pattern matcher = logger_name_pattern(pattern);
        for (Logger* logger : loggers)
          if (matcher.match(logger->name())) logger->set_level(level);
      }
    }
  } catch (...) {
    pattern_error = std::current_exception();
  }
  set_format(file_format, console_format);
  if (pattern_error) std::rethrow_exception(pattern_error);
}
}  // namespace

void init_logging(std::optional<int> stderr_level, std::optional<std::string> stderr_format,
                  std::optional<std::string> log_file, std::optional<int> file_level,
                  std::optional<std::string> file_format) {
  LoggingConfig config;
  config.stderr_level = stderr_level;
  config.stderr_format = std::move(stderr_format);
  config.log_file = std::move(log_file);
  config.file_level = file_level;
  config.file_format = std::move(file_format);
  config.remove_handlers = true;
  logging_config(config);
}

LoggingState logging_state() {
  LoggerRegistry::ensure_initialized();
  MutexLock lock(g_config_mutex);
  return g_state;
}

UseLoggingConfig::UseLoggingConfig(const LoggingConfig& config) : saved_(logging_state()) {
  logging_config(config);
}

UseLoggingConfig::~UseLoggingConfig() {
  LoggingState now = logging_state();
  LoggingConfig restore;
  bool any = false;
  if (now.stderr_level != saved_.stderr_level)
    restore.stderr_level = saved_.stderr_level, any = true;
  if (now.stderr_format != saved_.stderr_format)
    restore.stderr_format = saved_.stderr_format, any = true;
  if (now.file_level != saved_.file_level) restore.file_level = saved_.file_level, any = true;
  if (now.file_format != saved_.file_format) restore.file_format = saved_.file_format, any = true;
  bool same_stream =
      now.stderr_file == saved_.stderr_file ||
      (now.stderr_file && saved_.stderr_file && now.stderr_file->same_as(*saved_.stderr_file));
  if (!same_stream) restore.stderr_file = saved_.stderr_file, any = true;
  if (!any) return;
  try {
    logging_config(restore);
  } catch (...) {
  }
}

void set_format(std::string file_format, std::string stderr_format, std::string datefmt,
                std::map<std::string, std::string> log_colors) {
  for (HandlerKind kind : {HandlerKind::Stream, HandlerKind::File, HandlerKind::RotatingFile,
                           HandlerKind::RichConsole}) {
    bool console = kind == HandlerKind::Stream || kind == HandlerKind::RichConsole;
    const std::string& format = console ? stderr_format : file_format;
    std::shared_ptr<const Formatter> inner;
    if (kind != HandlerKind::RichConsole && format.find("(log_color)") != std::string::npos) {
      inner = std::make_shared<ColoredFormatter>(format, datefmt, log_colors);
    } else {
      inner = std::make_shared<Formatter>(format, datefmt);
    }
    auto formatter = std::make_shared<ContextSecretFormatter>(inner, true);
    for (const auto& handler : get_all_handlers({kind})) handler->set_formatter(formatter);
  }
}

void add_context_filter_to_logger(Logger& logger) { logger.set_context_filter(true); }

void add_context_filter_to_loggers() {
  for (Logger* logger : get_all_loggers()) add_context_filter_to_logger(*logger);
}

std::vector<Logger*> get_all_loggers() { return LoggerRegistry::all(); }

std::vector<std::shared_ptr<Handler>> get_all_handlers(const std::vector<HandlerKind>& kinds,
                                                       const std::optional<std::string>& name) {
  std::vector<std::shared_ptr<Handler>> out;
  for (Logger* logger : get_all_loggers())
    for (auto& handler : logger->handlers()) {
      if (handler->kind() == HandlerKind::Null || !kind_in(handler->kind(), kinds)) continue;
      if (name && handler->name() != *name) continue;
      out.push_back(std::move(handler));
    }
  return out;
}

void remove_all_handlers(const std::vector<HandlerKind>& kinds,
                         const std::optional<std::string>& name) {
  for (Logger* logger : get_all_loggers()) {
    auto handlers = logger->handlers();
    std::erase_if(handlers, [&](const std::shared_ptr<Handler>& h) {
      return kind_in(h->kind(), kinds) && (!name || h->name() == *name);
    });
    LoggerRegistry::set_handlers(*logger, std::move(handlers));
  }
}

std::vector<std::pair<std::string, int>> get_logger_levels(bool zorv_level) {
  std::vector<std::pair<std::string, int>> out;
  for (Logger* logger : get_all_loggers())
    out.emplace_back(logger->name(),
                     zorv_level ? logging::zorv_level(logger->level()) : logger->level());
  std::sort(out.begin(), out.end());
  return out;
}

std::string logger_info() {
  std::string out;
  for (Logger* logger : get_all_loggers()) {
    out += fmt::format("- Logger: <Logger {} ({})>\n", logger->name(),
                       level_name(logger->effective_level()));
    if (logger->has_context_filter()) out += "  - Filter: " + context_filter().describe() + " \n";
    for (const auto& handler : logger->handlers()) {
      std::string description = handler->describe();
      if (std::string name = handler->name(); !name.empty()) {
        size_t blank = description.find(' ');
        description.insert(blank == std::string::npos ? description.size() : blank,
                           " \"" + name + "\"");
      }
      out += "  - Handler: " + description + " \n";
      auto formatter = handler->formatter();
      out += "    - Formatter: " + (formatter ? formatter->describe() : std::string("None")) + "\n";
    }
  }
  return out;
}

void print_logger_info() {
  std::string info = logger_info();
  std::fwrite(info.data(), 1, info.size(), stderr);
  std::fflush(stderr);
}

void reset_logging() {
  LoggerRegistry::ensure_initialized();
  MutexLock lock(g_config_mutex);
  remove_all_handlers();
  LoggerRegistry::root().set_level(WARNING);
  g_state = LoggingState{};
  internal::clear_context_names();
  context_filter().set_filter(Value());
  LoggingConfig config;
  config.stderr_level = WARNING;
  configure(config);
}

}  // namespace zorv::logging
