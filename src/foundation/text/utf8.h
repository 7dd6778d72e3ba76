// UTF-8 and UTF-16LE text for the whole tree: one decoder that finds the
// invalid parts of a byte string by the maximal-subpart rule (the one
// Python's codecs use), one encoder from code points, and the UTF-16LE
// conversions. Pure functions without library dependencies, so that the
// Windows build compiles this file as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// What one step of decoding found at a position.
enum class Utf8Status {
  kValid,                // a code point
  kInvalidStart,         // a byte that starts no sequence (0x80-0xC1, 0xF5-0xFF)
  kInvalidContinuation,  // a lead byte (and continuations) followed by a wrong byte
  kUnexpectedEnd,        // a sequence cut off by the end of the input
};

struct Utf8Step {
  Utf8Status status;
  // The code point when valid, else U+FFFD.
  char32_t code_point;
  // Bytes taken: the sequence's length, or the maximal invalid subpart's
  // (1 to 3 bytes) when invalid.
  size_t length;
};

// Decodes the sequence at s[i] (i < s.size()). Overlong forms, surrogates
// and code points above U+10FFFF are invalid.
Utf8Step utf8_step(std::string_view s, size_t i);

// Offset of the first byte that is not part of valid UTF-8, or npos.
size_t utf8_find_invalid(std::string_view s);

// Throws ValueError worded as Python's bytes.decode("utf-8") does ("'utf-8'
// codec can't decode byte 0xff in position 2: invalid start byte") when `s`
// is not valid UTF-8.
void check_utf8(std::string_view s);

// Python's bytes.decode("utf-8", "replace"): each maximal invalid subpart
// becomes one U+FFFD.
std::string utf8_replace_invalid(std::string_view s);

// Appends `cp` as UTF-8. Surrogates and values above U+10FFFF have no UTF-8
// form and are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The UTF-16 code units of `cp` (a surrogate pair above U+FFFF) in
// units[0..n); returns n.
inline size_t utf16_units(char32_t cp, char16_t units[2]) {
  if (cp < 0x10000) {
    units[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Latin-1 (ISO 8859-1) bytes to UTF-8: every byte is its own code point.
std::string latin1_to_utf8(std::string_view bytes);

// UTF-16LE code units (an odd last byte is ignored) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view units);
// UTF-8 to UTF-16LE code units without a terminator. Throws ValueError
// ("Invalid UTF-8 text") for bytes that are not valid UTF-8.
std::string utf8_to_utf16le(std::string_view text);

}  // namespace zorv
