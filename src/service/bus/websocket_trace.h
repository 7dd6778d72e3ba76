// Trace routing of the WebSocket layer through the general logger, with the
// values of "Authorization" header lines masked in dumps. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorv::service {

// True when the general logger is at trace level.
bool isEnabledForTrace();
void websocket_trace(std::string_view text);
// Three trace lines: "--- {title} ---", the text, and 23 "-".
void websocket_dump(std::string_view title, std::string_view text);
// `text` with the value of every "Authorization" header line (any case)
// replaced by "***secret***".
std::string mask_authorization(std::string_view text);

}  // namespace zorv::service
