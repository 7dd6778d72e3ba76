#include "service/bus/websocket_trace.h"

#include <cctype>

#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "service/http/http_transport.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

}  // namespace

bool isEnabledForTrace() { return log().is_enabled_for(logging::TRACE); }

void websocket_trace(std::string_view text) { log().trace("{}", text); }

std::string mask_authorization(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      while (!name.empty() && ascii_isspace(name.back())) name.remove_suffix(1);
      if (iequals(name, "Authorization")) {
        bool cr = !line.empty() && line.back() == '\r';
        out += std::string(line.substr(0, colon + 1)) + " ***secret***" + (cr ? "\r" : "");
        line = {};
      }
    }
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

void websocket_dump(std::string_view title, std::string_view text) {
  if (!isEnabledForTrace()) return;
  log().trace("--- {} ---", title);
  log().trace("{}", mask_authorization(text));
  log().trace("{}", std::string(23, '-'));
}

}  // namespace zorv::service
