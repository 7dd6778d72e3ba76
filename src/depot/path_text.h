// Small text helpers of the depot code: ASCII lower case for URL schemes,
// blanks trimmed from header texts and the "/"-separated components of
// repository paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/ascii.h"

namespace zorv::depot {

// Whatever the process locale (<cctype> would change bytes above 0x7F
// under an 8-bit one).
inline std::string lower_ascii(std::string_view s) { return ascii_lower(s); }

// Blanks (space, tab, CR, LF, VT, FF) removed at both ends.
inline std::string trim_blanks(std::string_view text) { return std::string(ascii_strip(text)); }

// The pieces of `path` between "/" separators, empty ones included.
inline std::vector<std::string> split_slashes(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t end = path.find('/', start);
    parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The components of `path` without empty ones.
inline std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  for (auto& p : split_slashes(path))
    if (!p.empty()) parts.push_back(std::move(p));
  return parts;
}

}  // namespace zorv::depot
