#include "foundation/internal/log_secrets.h"

namespace zorv::internal {

void register_log_secret(std::string_view /*secret*/) {
  // Filled in by the logging facility's secret set once it is on main.
}

}  // namespace zorv::internal
