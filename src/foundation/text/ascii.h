// Character classes and case mapping of ASCII on single bytes, whatever the
// process locale. The C library's <cctype> functions are undefined for plain
// chars of 0x80 and above and, under an 8-bit locale (a script may set one),
// class such bytes as letters or change them: tool output, protocol texts and
// UTF-8 text must not be read or rewritten that way.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zorv {

constexpr bool ascii_isdigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_isupper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_islower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_isalpha(char c) { return ascii_isupper(c) || ascii_islower(c); }
constexpr bool ascii_isalnum(char c) { return ascii_isalpha(c) || ascii_isdigit(c); }
constexpr bool ascii_isxdigit(char c) {
  return ascii_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool ascii_isspace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char ascii_tolower(char c) { return ascii_isupper(c) ? static_cast<char>(c + 32) : c; }
constexpr char ascii_toupper(char c) { return ascii_islower(c) ? static_cast<char>(c - 32) : c; }

// True when `s` is not empty and holds only the digits 0-9.
inline bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ascii_isdigit);
}

// `s` without ASCII white space (space, tab, LF, VT, FF, CR) at both ends.
constexpr std::string_view ascii_strip(std::string_view s) {
  while (!s.empty() && ascii_isspace(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_isspace(s.back())) s.remove_suffix(1);
  return s;
}

// `s` without any of the bytes of `chars` at both ends (Python's
// str.strip(chars) on ASCII `chars`).
constexpr std::string_view strip_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// ASCII letters of `s` in lower or upper case; other bytes unchanged.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_tolower(c);
  return out;
}
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_toupper(c);
  return out;
}

}  // namespace zorv
