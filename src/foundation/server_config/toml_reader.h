// Reading TOML text into values (toml++), for the server configuration.
#pragma once

#include <string_view>

#include "foundation/value.h"

namespace zorv::internal {

// The document as a map (tables as maps, arrays as lists, dates as text).
// Throws ValueError "<problem> (at line L, column C)" for malformed text.
Map parse_toml(std::string_view text);

}  // namespace zorv::internal
