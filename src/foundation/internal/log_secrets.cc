#include "foundation/internal/log_secrets.h"

#include "foundation/logging/secret_filter.h"

namespace zorv::internal {

void register_log_secret(std::string_view secret) {
  if (!secret.empty()) logging::secret_filter().add_secrets({secret});
}

}  // namespace zorv::internal
