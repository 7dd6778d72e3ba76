// The lines the Windows build's log sink has recorded (tests).
#pragma once

#include <string>
#include <vector>

#include "system/win/log.h"

namespace zorv::system::win {

struct LogLine {
  LogLevel level;
  std::string text;
};
// The lines logged since the last call, secrets masked.
std::vector<LogLine> take_log_lines();

}  // namespace zorv::system::win
