// Checked reading of numbers in outside input (tool output, headers, records,
// configuration). Unlike std::stoll and std::stod these never throw the
// standard library's own exceptions: a text that is not wholly a number, or a
// number out of range, gives nothing, and the parser raises its own error.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace zorv {

// A whole number: an optional "-" and digits of `base`, nothing else.
inline std::optional<int64_t> parse_int64(std::string_view text, int base = 10) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A finite decimal number ("1", "-2.5", "1e3", ".5"), nothing else.
inline std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// a * b, or nothing when it does not fit.
inline std::optional<int64_t> checked_multiply(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// a + b, or nothing when it does not fit.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// `v` as a whole number when it is finite and within int64's range.
inline std::optional<int64_t> to_int64(double v) {
  // 2^63 is exactly representable; every double below it converts.
  if (!std::isfinite(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<int64_t>(v);
}

// parse_int64 that raises Error(message) for anything else.
template <typename Error, typename Message>
int64_t read_int64(std::string_view text, const Message& message, int base = 10) {
  if (auto v = parse_int64(text, base)) return *v;
  throw Error(message);
}

}  // namespace zorv
