// Percent coding of URL parts, as Python's urllib.parse.quote and unquote
// apply it, on bytes. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

// urllib.parse.quote(text, safe) on the bytes of `text`: ASCII letters,
// digits, "_.-~" and the bytes of `safe` stay; every other byte becomes "%XX"
// in upper-case hex.
std::string percent_encode(std::string_view text, std::string_view safe = "/");

// Every "%XX" (two hex digits of either case) becomes its byte; anything else,
// a "%" without two hex digits included, stays as written. The result is
// bytes: no decoding step follows.
std::string percent_decode(std::string_view text);

}  // namespace zorv
