#include "formats/config_file.h"

#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv::formats {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

ConfigFile::ConfigFile(const Value& filename, int64_t lockFailTimeout,
                       std::vector<std::string> commentChars, bool lstrip)
    : TextFile(filename, lockFailTimeout),
      comment_chars_(std::move(commentChars)),
      lstrip_(lstrip) {}

size_t ConfigFile::comment_cut(std::string_view line, std::string_view comment) {
  if (comment.empty()) return std::string_view::npos;
  size_t singles = 0, doubles = 0, counted = 0;
  for (size_t pos = line.find(comment); pos != std::string_view::npos;
       pos = line.find(comment, pos + comment.size())) {
    for (; counted < pos; ++counted) {
      if (line[counted] == '\'') ++singles;
      if (line[counted] == '"') ++doubles;
    }
    if (pos > 0 && line[pos - 1] == '\\') continue;
    if (singles % 2 == 0 && doubles % 2 == 0) return pos;
  }
  return std::string_view::npos;
}

std::vector<std::string> ConfigFile::content_lines(const TextLines& lines) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view stripped = ascii_strip(line);
    if (stripped.empty()) continue;
    bool comment = false;
    for (const auto& c : comment_chars_) {
      if (!c.empty() && stripped.substr(0, c.size()) == c) comment = true;
    }
    if (comment) continue;
    std::string_view kept = lstrip_ ? stripped : rstrip(line);
    for (const auto& c : comment_chars_) {
      size_t cut = comment_cut(kept, c);
      if (cut != std::string_view::npos) kept = kept.substr(0, cut);
    }
    if (!kept.empty()) out.emplace_back(kept);
  }
  return out;
}

std::vector<std::string> ConfigFile::parse(const std::vector<std::string>& lines) {
  set_parsed(false);
  auto out = content_lines(lines_for_parse(lines));
  set_parsed(true);
  return out;
}

}  // namespace zorv::formats
