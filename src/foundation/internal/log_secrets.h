// Registers a text with the log secret filter so that no later log line shows
// it. The one place the system-facts code reaches the secret set.
#pragma once

#include <string_view>

namespace zorv::internal {

void register_log_secret(std::string_view secret);

}  // namespace zorv::internal
