#include "foundation/logging/logger.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace zorv::logging {

namespace {

std::mutex g_loggers_mutex;

std::map<std::string, std::unique_ptr<Logger>, std::less<>>& loggers() {
  static auto* m = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
  return *m;
}

}  // namespace

bool Logger::is_enabled_for(int level) const { return level >= WARNING; }

void Logger::log(int level, std::string_view message, std::source_location where) const {
  if (!is_enabled_for(level)) return;
  std::fprintf(stderr, "[%d] %.*s\n", level, static_cast<int>(message.size()), message.data());
}

Logger& get_logger(std::string_view name) {
  std::lock_guard lock(g_loggers_mutex);
  auto& m = loggers();
  auto it = m.find(name);
  if (it == m.end()) it = m.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  return *it->second;
}

}  // namespace zorv::logging
