#include "depot/byte_ranges.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "depot/path_text.h"
#include "foundation/errors.h"
#include "foundation/numbers.h"

namespace zorv::depot {

namespace {

// Decimal digits only: parse_int64 alone would take a sign.
std::optional<std::int64_t> byte_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return parse_int64(text);
}

}  // namespace

ContentRange parse_content_range(std::string_view value) {
  const std::string text = trim_blanks(value);
  const std::string unit = text.substr(0, text.find(' '));
  if (unit != "bytes") throw ValueError(fmt::format("Invalid Content-Range unit {}", unit));
  const std::string spec = trim_blanks(std::string_view(text).substr(unit.size()));
  const auto dash = spec.find('-'), slash = spec.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash)
    throw ValueError(fmt::format("invalid range '{}'", spec));
  const std::string_view whole(spec);
  auto first = byte_number(whole.substr(0, dash));
  auto last = byte_number(whole.substr(dash + 1, slash - dash - 1));
  std::string_view total_text = whole.substr(slash + 1);
  std::optional<std::int64_t> total;
  if (total_text != "*") {
    total = byte_number(total_text);
    if (!total) throw ValueError(fmt::format("invalid range '{}'", spec));
  }
  if (!first || !last || *last < *first) throw ValueError(fmt::format("invalid range '{}'", spec));
  // With a total, last < total <= the largest number; without one, the
  // largest number itself is no byte a file can have.
  if (total ? *last >= *total : !checked_add(*last, 1))
    throw ValueError(fmt::format("range {} ends beyond the file's length", spec));
  return ContentRange{*first, *last, total};
}

std::string_view bytes_within(std::string_view piece, std::int64_t offset, std::int64_t first,
                              std::int64_t end) {
  const std::int64_t size = static_cast<std::int64_t>(piece.size());
  const std::int64_t from = std::max(first, offset);
  const std::int64_t to = end - offset < size ? end : offset + size;
  if (from >= to) return {};
  return piece.substr(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from));
}

}  // namespace zorv::depot
