// Line-level edits of TOML text that keep every other line, comment and the
// layout as they are: the upgrade of the older key = value form and setting
// single keys.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/internal/text_file.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/server_config/zorv_config.h"

namespace zorv {

namespace {

struct Line {
  std::string text;
  bool newline = true;  // whether a line feed followed it
};

std::vector<Line> split_keep(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), false});
      break;
    }
    lines.push_back({std::string(text.substr(start, end - start)), true});
    start = end + 1;
  }
  return lines;
}

std::string join_keep(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line.text;
    if (line.newline) out += '\n';
  }
  return out;
}

// Doubles each backslash that stands between two characters that are not
// backslashes (matches taken left to right, not overlapping).
std::string double_lone_backslashes(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (i + 2 < line.size() + 0 && line[i] != '\\' && line[i + 1] == '\\' && line[i + 2] != '\\') {
      out += line[i];
      out += "\\\\";
      out += line[i + 2];
      i += 3;
      continue;
    }
    out += line[i];
    ++i;
  }
  return out;
}

// The table named by a header line ("[name]"), or nothing for other lines.
// Array-of-table headers give "[[...]]" so they never match a plain table.
std::optional<std::string> header_of(std::string_view line) {
  std::string_view s = internal::strip(line);
  if (s.empty() || s.front() != '[') return std::nullopt;
  if (s.starts_with("[[")) return std::string("[[array]]");
  auto close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = internal::strip(s.substr(close + 1));
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  std::string name(internal::strip(s.substr(1, close - 1)));
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
      name.back() == name.front()) {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// Key of a key/value line (quotes removed), or nothing.
std::optional<std::string> key_of(std::string_view line, size_t* eq_out = nullptr) {
  std::string_view s = line;
  auto eq = s.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = internal::strip(s.substr(0, eq));
  if (key.empty() || key.front() == '#' || key.front() == '[') return std::nullopt;
  std::string k(key);
  if (k.size() >= 2 && (k.front() == '"' || k.front() == '\'') && k.back() == k.front()) {
    k = k.substr(1, k.size() - 2);
  }
  if (eq_out) *eq_out = eq;
  return k;
}

// Where a single-line value starting at `from` ends (before blanks and a
// comment that follow it).
size_t value_end(std::string_view line, size_t from) {
  if (from >= line.size()) return line.size();
  char q = line[from];
  size_t i = from;
  if (q == '"' || q == '\'') {
    ++i;
    while (i < line.size() && line[i] != q) {
      if (q == '"' && line[i] == '\\') ++i;
      ++i;
    }
    return std::min(i + 1, line.size());
  }
  auto hash = line.find('#', from);
  size_t end = hash == std::string_view::npos ? line.size() : hash;
  while (end > from && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

bool is_toml_line(const std::string& line) {
  try {
    (void)internal::parse_toml(line);
    return true;
  } catch (const ValueError&) {
    return false;
  }
}

// Converts one line of the older form in place.
void convert_legacy_line(std::string& line) {
  auto eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return;
  size_t rest_start = eq + 1;
  while (rest_start < line.size() && (line[rest_start] == ' ' || line[rest_start] == '\t')) {
    ++rest_start;
  }
  std::string_view rest = std::string_view(line).substr(rest_start);
  // A value already written as a TOML text stays exactly as it is: doubling
  // its backslashes would change the value behind an escape such as \n.
  if (!rest.empty() && rest.front() == '"') return;
  // So does an array, inline table or literal text that already reads as
  // TOML (another tool's key): wrapping it would turn it into a text.
  if (!rest.empty() && (rest.front() == '[' || rest.front() == '{' || rest.front() == '\'') &&
      is_toml_line(line)) {
    return;
  }
  std::string converted = double_lone_backslashes(line);
  eq = converted.find('=');
  rest_start = eq + 1;
  while (rest_start < converted.size() &&
         (converted[rest_start] == ' ' || converted[rest_start] == '\t')) {
    ++rest_start;
  }
  std::string head = converted.substr(0, rest_start);
  std::string value = converted.substr(rest_start);
  std::string lowered = internal::lower_ascii(value);
  if (lowered == "true" || lowered == "false") {
    line = head + lowered;
    return;
  }
  // Wrapped unchanged, except what would end the text early: an inner
  // double quote and a final lone backslash. An empty value becomes "".
  std::string escaped;
  for (char c : value) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  size_t trailing = 0;
  while (trailing < escaped.size() && escaped[escaped.size() - 1 - trailing] == '\\') ++trailing;
  if (trailing % 2 == 1) escaped += '\\';
  if (!head.empty() && head.back() != ' ' && head.back() != '\t' && value.empty()) head += ' ';
  line = head + "\"" + escaped + "\"";
}

}  // namespace

std::string convert_legacy_config(std::string_view text) {
  auto lines = split_keep(text);
  for (auto& line : lines) {
    // A line break of the CR LF kind stays outside the value.
    bool cr = !line.text.empty() && line.text.back() == '\r';
    if (cr) line.text.pop_back();
    convert_legacy_line(line.text);
    if (cr) line.text += '\r';
  }
  return join_keep(lines);
}

std::string toml_literal(const Value& value) {
  if (value.is_bool()) return value.as_bool() ? "true" : "false";
  if (value.is_int()) return std::to_string(value.as_int());
  std::string text = value.is_string() ? value.as_string() : value.str();
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string set_toml_value(std::string_view text, std::string_view table, std::string_view key,
                           const Value& value) {
  auto lines = split_keep(text);
  std::string literal = toml_literal(value);
  std::optional<std::string> current;
  std::optional<size_t> header_index, last_entry;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto h = header_of(lines[i].text)) {
      current = *h;
      if (*h == table && !header_index) header_index = i;
      continue;
    }
    if (current != std::string(table)) continue;
    size_t eq = 0;
    auto k = key_of(lines[i].text, &eq);
    if (!k) continue;
    last_entry = i;
    if (*k != key) continue;
    std::string& line = lines[i].text;
    size_t start = eq + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    size_t end = value_end(line, start);
    std::string head = line.substr(0, start);
    if (start == eq + 1) head += ' ';
    line = head + literal + line.substr(end);
    return join_keep(lines);
  }
  std::string entry = fmt::format("{} = {}", key, literal);
  if (header_index) {
    size_t at = last_entry ? *last_entry + 1 : *header_index + 1;
    if (at > 0 && !lines[at - 1].newline) lines[at - 1].newline = true;
    lines.insert(lines.begin() + static_cast<long>(at), Line{entry, true});
    return join_keep(lines);
  }
  std::string out = join_keep(lines);
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!out.empty()) out += '\n';
  out += fmt::format("[{}]\n{}\n", table, entry);
  return out;
}

}  // namespace zorv
