#include "foundation/common/versions.h"

#include <cctype>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"

namespace zorv::common {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Tokens: digit runs, letter runs, "." and "-", and whatever lies between.
std::vector<std::string> split_pieces(const std::string& s) {
  std::vector<std::string> pieces;
  std::string other;
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    if (is_digit(s[i])) {
      while (j < s.size() && is_digit(s[j])) ++j;
    } else if (is_lower(s[i])) {
      while (j < s.size() && is_lower(s[j])) ++j;
    } else if (s[i] == '.' || s[i] == '-') {
      j = i + 1;
    } else {
      other.push_back(s[i++]);
      continue;
    }
    if (!other.empty()) pieces.push_back(std::move(other)), other.clear();
    pieces.push_back(s.substr(i, j - i));
    i = j;
  }
  if (!other.empty()) pieces.push_back(std::move(other));
  return pieces;
}

std::vector<std::string> comparison_key(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_tolower(c);
  std::vector<std::string> parts;
  auto append = [&parts](std::string part) {
    if (part[0] == '*') {
      if (part < "*final")
        while (!parts.empty() && parts.back() == "*final-") parts.pop_back();
      while (!parts.empty() && parts.back() == "00000000") parts.pop_back();
    }
    parts.push_back(std::move(part));
  };
  for (std::string piece : split_pieces(lower)) {
    if (piece == "pre" || piece == "preview" || piece == "rc")
      piece = "c";
    else if (piece == "dev")
      piece = "@";
    else if (piece == "-")
      piece = "final-";
    if (piece.empty() || piece == ".") continue;
    if (is_digit(piece[0])) {
      if (piece.size() < 8) piece.insert(0, 8 - piece.size(), '0');
      append(std::move(piece));
    } else {
      append("*" + piece);
    }
  }
  append("*final");
  return parts;
}

bool valid_part(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s)
    if (!(is_digit(c) || is_lower(c) || (c >= 'A' && c <= 'Z') || c == '.')) return false;
  return true;
}

std::string_view checked_version(std::string_view version) {
  std::string_view cut = version.substr(0, version.find('~'));
  size_t dash = cut.find('-');
  bool ok = dash == std::string_view::npos
                ? valid_part(cut, 32)
                : valid_part(cut.substr(0, dash), 32) && valid_part(cut.substr(dash + 1), 16);
  if (!ok) throw ValueError("Bad package version provided: '" + std::string(cut) + "'");
  return cut;
}

}  // namespace

LegacyVersion::LegacyVersion(std::string_view text) : text_(text), key_(comparison_key(text)) {}

bool compare_versions(std::string_view version1, std::string_view condition,
                      std::string_view version2) {
  std::string_view v1 = checked_version(version1);
  std::string_view v2 = checked_version(version2);
  LegacyVersion a(v1), b(v2);
  bool result;
  if (condition == "==" || condition == "=" || condition.empty()) {
    result = a == b;
  } else if (condition == "<") {
    result = a < b;
  } else if (condition == "<=") {
    result = a <= b;
  } else if (condition == ">") {
    result = a > b;
  } else if (condition == ">=") {
    result = a >= b;
  } else {
    throw ValueError("Bad condition " + std::string(condition) + " provided to compare_versions");
  }
  logging::get_logger("zorvcommon.utils")
      .debug("{} condition: {} {} {}", result ? "Fullfilled" : "Unfulfilled", v1, condition, v2);
  return result;
}

std::string combine_versions(std::string_view product_version, std::string_view package_version) {
  return std::string(product_version) + "-" + std::string(package_version);
}

}  // namespace zorv::common
