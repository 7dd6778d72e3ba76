#include "foundation/common/retry.h"

#include "foundation/logging/logger.h"

namespace zorv::common::internal {

bool retry_after_failure(const RetryOptions& options, int attempt, const std::exception& error) {
  auto& log = logging::get_logger("zorvcommon.utils");
  int attempts = options.retries + 1;
  const auto* ours = dynamic_cast<const Exception*>(&error);
  std::string kind = ours ? ours->class_name() : "Exception";
  std::string text = error.what();
  log.warning("Attempt {} of {} failed with [{}] {}", attempt, attempts, kind, text);
  if (attempt >= attempts) {
    log.debug("No retry because the maximum number of {} attempts has been reached", attempts);
    return false;
  }
  if (options.retry_on && !options.retry_on(error)) {
    log.debug("No retry because excetion type {} is not in {}", kind, options.retry_on_text);
    return false;
  }
  return true;
}

}  // namespace zorv::common::internal
