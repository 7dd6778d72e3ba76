// Inside the logging facility: the registry of loggers (one lock guards the
// logger list, the hierarchy and every handler list) and the one-time set-up.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

class LoggerRegistry {
 public:
  using HandlerList = std::vector<std::shared_ptr<Handler>>;

  // The root logger, without running the start-up configuration.
  static Logger& root();
  // Finds or creates the logger; "" and "root" give the root logger.
  static Logger& logger(std::string_view name);
  // Root first, then the others in registration order.
  static std::vector<Logger*> all();
  static HandlerList handlers(const Logger& logger);
  static void set_handlers(Logger& logger, HandlerList handlers);
  // Runs the start-up configuration once (no-op while it runs).
  static void ensure_initialized();
  static Mutex& mutex();

 private:
  friend class Logger;
  static void update_effective_levels();  // with mutex() held
  static void update_chains();            // with mutex() held
};

}  // namespace zorv::logging
