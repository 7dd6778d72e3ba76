// ISO 8601 texts of dates and date-times as Python's isoformat() writes them.
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "foundation/value.h"

namespace zorv::coding::internal {

inline std::string iso_date(const Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

inline std::string iso_datetime(const DateTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.microsecond) out += fmt::format(".{:06}", t.microsecond);
  if (t.utc_offset) {
    int a = std::abs(*t.utc_offset);
    out += fmt::format("{}{:02}:{:02}", *t.utc_offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    if (a % 60) out += fmt::format(":{:02}", a % 60);
  }
  return out;
}

}  // namespace zorv::coding::internal
