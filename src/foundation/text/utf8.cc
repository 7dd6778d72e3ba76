#include "foundation/text/utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "foundation/errors.h"

namespace zorv {

Utf8Step utf8_step(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {Utf8Status::kValid, c, 1};
  size_t len = 0;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4, which
  // rules out overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {Utf8Status::kInvalidStart, 0xFFFD, 1};
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {Utf8Status::kUnexpectedEnd, 0xFFFD, k};
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF))
      return {Utf8Status::kInvalidContinuation, 0xFFFD, k};
    cp = cp << 6 | (d & 0x3F);
  }
  return {Utf8Status::kValid, cp, len};
}

namespace {

// Offset of the first byte at or after `i` that is not ASCII (or the size).
// Runs of ASCII are the common case: they are skipped eight bytes at a time.
size_t skip_ascii(std::string_view s, size_t i) {
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

size_t utf8_find_invalid(std::string_view s) {
  for (size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
    Utf8Step step = utf8_step(s, i);
    if (step.status != Utf8Status::kValid) return i;
    i += step.length;
  }
  return std::string_view::npos;
}

void check_utf8(std::string_view s) {
  const size_t i = utf8_find_invalid(s);
  if (i == std::string_view::npos) return;
  const Utf8Step step = utf8_step(s, i);
  const char* reason = step.status == Utf8Status::kInvalidStart ? "invalid start byte"
                       : step.status == Utf8Status::kInvalidContinuation
                           ? "invalid continuation byte"
                           : "unexpected end of data";
  if (step.length == 1) {
    throw ValueError(fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                                 static_cast<unsigned char>(s[i]), i, reason));
  }
  throw ValueError(fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", i,
                               i + step.length - 1, reason));
}

std::string utf8_replace_invalid(std::string_view s) {
  size_t bad = utf8_find_invalid(s);
  if (bad == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  out.append(s.substr(0, bad));
  for (size_t i = bad; i < s.size();) {
    Utf8Step step = utf8_step(s, i);
    if (step.status == Utf8Status::kValid)
      out.append(s.substr(i, step.length));
    else
      out += kUtf8Replacement;
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

std::string utf16le_to_utf8(std::string_view units) {
  auto unit = [&](size_t i) -> char32_t {
    return static_cast<unsigned char>(units[2 * i]) | static_cast<unsigned char>(units[2 * i + 1])
                                                          << 8;
  };
  std::string out;
  out.reserve(units.size() / 2);
  const size_t n = units.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::string utf8_to_utf16le(std::string_view text) {
  auto put = [](std::string& out, char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8 & 0xFF);
  };
  std::string out;
  out.reserve(text.size() * 2);
  for (size_t i = 0; i < text.size();) {
    Utf8Step step = utf8_step(text, i);
    if (step.status != Utf8Status::kValid) throw ValueError("Invalid UTF-8 text");
    i += step.length;
    char16_t units[2];
    for (size_t k = 0, n = utf16_units(step.code_point, units); k < n; ++k) put(out, units[k]);
  }
  return out;
}

}  // namespace zorv
