#include "system/internal/text.h"

#include <cerrno>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv::system::internal {

std::string trim(std::string_view s) { return std::string(ascii_strip(s)); }
std::string lower(std::string_view s) { return ascii_lower(s); }
std::string upper(std::string_view s) { return ascii_upper(s); }

std::vector<std::string> split_ws(std::string_view s) {
  return zorv::internal::split_whitespace(s);
}

std::vector<std::string> split(std::string_view s, char sep) {
  return zorv::internal::split(s, sep);
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) OSError::raise(errno ? errno : ENOENT, path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::optional<std::string> between_quotes(std::string_view s) {
  size_t a = s.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = s.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(a + 1, b - a - 1));
}

}  // namespace zorv::system::internal
