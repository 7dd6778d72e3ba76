// The one nesting limit for values from outside input (decoders, encoders,
// renderings): ValueError beyond kMaxValueDepth levels.
#pragma once

#include <string>

#include "foundation/errors.h"
#include "foundation/value.h"

namespace zorv::coding {

inline void check_depth(size_t depth) {
  if (depth > static_cast<size_t>(kMaxValueDepth))
    throw ValueError("Nesting deeper than " + std::to_string(kMaxValueDepth) + " levels");
}

}  // namespace zorv::coding
