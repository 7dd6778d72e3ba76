// The Linux side of the log seam: the foundation's logger and secret filter.
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "system/win/log.h"

namespace zorv::system::win {

void log_message(LogLevel level, std::string_view text) {
  logging::get_logger("zorv.general").log(static_cast<int>(level), text);
}

void add_secret(const std::string& secret) {
  logging::secret_filter().add_secrets({std::string_view(secret)});
}

}  // namespace zorv::system::win
