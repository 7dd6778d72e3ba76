// The Windows side of the log seam. The foundation's logging is not built
// for Windows here, so lines are kept in a process-wide list (the tests read
// it) with every registered secret masked, and warnings and errors are also
// written to the error output.
#include "system/windows/log_sink.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "system/win/log.h"

namespace zorv::system::win {

namespace {

struct Sink {
  std::mutex mutex;
  std::vector<LogLine> lines;
  std::vector<std::string> secrets;
};

Sink& sink() {
  static auto* s = new Sink();
  return *s;
}

}  // namespace

void log_message(LogLevel level, std::string_view text) {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  std::string masked(text);
  for (const auto& secret : s.secrets) {
    for (size_t at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + 12)) {
      masked.replace(at, secret.size(), "***secret***");
    }
  }
  if (level >= LogLevel::kWarning) std::fprintf(stderr, "[%d] %s\n", int(level), masked.c_str());
  s.lines.push_back({level, std::move(masked)});
}

void add_secret(const std::string& secret) {
  if (secret.empty()) return;
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  s.secrets.push_back(secret);
}

std::vector<LogLine> take_log_lines() {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.lines, {});
}

}  // namespace zorv::system::win
