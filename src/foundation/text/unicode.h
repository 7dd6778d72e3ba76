// Unicode text as the scripting language (Python) treats it: case mapping,
// white space and decimal digits, on top of utf8proc's character data. Pure
// functions; bytes that are not valid UTF-8 pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace zorv {

// Python's str.lower() and str.upper(), special casing included ("\u0130"
// lowers to "i\u0307", a final capital sigma to "\u03c2", "\u00df" uppers to
// "SS").
std::string unicode_lower(std::string_view utf8);
std::string unicode_upper(std::string_view utf8);
// Removes Python's white space (str.strip()) at both ends.
std::string_view unicode_strip(std::string_view utf8);

// Python's str.isspace() for one code point.
bool is_python_space(char32_t cp);

// The text as Python's number readers see it: every white-space character
// becomes " ", every Unicode decimal digit its ASCII digit, and any other
// non-ASCII character "?" (which no reader accepts).
std::string to_ascii_number_text(std::string_view utf8);

}  // namespace zorv
