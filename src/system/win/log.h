// The log seam of the Windows variant: its lines go to the logger
// "zorv.general". The Linux build (where the platform-neutral half is
// compiled and tested) forwards to the foundation's logging; the Windows
// build records them in a process-wide sink of its own. Safe from any thread.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace zorv::system::win {

// Record levels of the foundation's logging (TRACE 20 ... ERROR 70).
enum class LogLevel {
  kTrace = 20,
  kDebug = 30,
  kInfo = 40,
  kNotice = 50,
  kWarning = 60,
  kError = 70
};

void log_message(LogLevel level, std::string_view text);
// Registers a secret: it is masked in every later log line.
void add_secret(const std::string& secret);

template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  log_message(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zorv::system::win
