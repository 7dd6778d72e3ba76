// Line-level edits of TOML text that keep every other line, comment and the
// layout as they are: the upgrade of the older key = value form and setting
// single keys.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/server_config/zorv_config.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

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

// The parts of a dotted key ("a.b", "a . \"b.c\""), quotes removed.
std::vector<std::string> key_parts(std::string_view key) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '"' || c == '\'') {
      for (++i; i < key.size() && key[i] != c; ++i) {
        if (c == '"' && key[i] == '\\' && i + 1 < key.size()) ++i;
        part += key[i];
      }
    } else if (c == '.') {
      parts.push_back(std::string(ascii_strip(part)));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::string(ascii_strip(part)));
  return parts;
}

// The table named by a header line ("[name]"), or nothing for other lines.
// Array-of-table headers give "[[...]]" so they never match a plain table.
std::optional<std::string> header_of(std::string_view line) {
  std::string_view s = ascii_strip(line);
  if (s.empty() || s.front() != '[') return std::nullopt;
  if (s.starts_with("[[")) return std::string("[[array]]");
  auto close = s.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = ascii_strip(s.substr(close + 1));
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  std::string name(ascii_strip(s.substr(1, close - 1)));
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
      name.back() == name.front()) {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

// Key of a key/value line (quotes removed), or nothing.
std::optional<std::string> key_of(std::string_view line, size_t* eq_out = nullptr) {
  std::string_view s = line;
  size_t eq = 0;
  for (; eq < s.size() && s[eq] != '='; ++eq) {
    if (s[eq] == '"' || s[eq] == '\'') {
      const char q = s[eq];
      for (++eq; eq < s.size() && s[eq] != q; ++eq)
        if (q == '"' && s[eq] == '\\') ++eq;
    }
  }
  if (eq >= s.size()) return std::nullopt;
  std::string_view key = ascii_strip(s.substr(0, eq));
  if (key.empty() || key.front() == '#' || key.front() == '[') return std::nullopt;
  if (eq_out) *eq_out = eq;
  // A dotted key comes back with its parts joined by "." and quotes removed.
  std::string k;
  for (const auto& part : key_parts(key)) k += (k.empty() ? "" : ".") + part;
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

// Where the value begun on each line ends: TOML values may run over several
// lines (arrays, inline tables, texts in """ or '''). span_end[i] is the last
// line of the entry that starts on line i, and inside[i] is true for lines
// that continue an entry of an earlier line. Brackets and quotes inside texts
// and comments do not count.
struct Spans {
  std::vector<size_t> span_end;
  std::vector<bool> inside;
};

Spans scan_spans(const std::vector<Line>& lines) {
  enum class State { kNormal, kBasic, kLiteral };
  State state = State::kNormal;
  int depth = 0;
  Spans spans{std::vector<size_t>(lines.size()), std::vector<bool>(lines.size(), false)};
  size_t start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool continues = state != State::kNormal || depth > 0;
    spans.inside[i] = continues;
    if (!continues) start = i;
    const std::string& s = lines[i].text;
    for (size_t j = 0; j < s.size(); ++j) {
      if (state == State::kBasic) {
        if (s[j] == '\\') {
          ++j;
        } else if (s.compare(j, 3, "\"\"\"") == 0) {
          state = State::kNormal;
          j += 2;
        }
        continue;
      }
      if (state == State::kLiteral) {
        if (s.compare(j, 3, "'''") == 0) {
          state = State::kNormal;
          j += 2;
        }
        continue;
      }
      const char c = s[j];
      if (c == '#') break;
      if (s.compare(j, 3, "\"\"\"") == 0) {
        state = State::kBasic;
        j += 2;
      } else if (s.compare(j, 3, "'''") == 0) {
        state = State::kLiteral;
        j += 2;
      } else if (c == '"' || c == '\'') {
        for (++j; j < s.size() && s[j] != c; ++j)
          if (c == '"' && s[j] == '\\') ++j;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    spans.span_end[start] = i;
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (spans.inside[i]) spans.span_end[i] = i;
  return spans;
}

std::string join_lines(const std::vector<Line>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i <= to; ++i) out += lines[i].text + "\n";
  return out;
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
  std::string lowered = ascii_lower(value);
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
  // An entry over several lines is TOML already (the older form has none):
  // it stays as it is, inner lines included. Without a valid end it is read
  // as lines of the older form.
  const Spans spans = scan_spans(lines);
  std::vector<bool> keep(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (spans.inside[i] || spans.span_end[i] == i || !key_of(lines[i].text)) continue;
    std::string block = join_lines(lines, i, spans.span_end[i]);
    for (char& c : block)
      if (c == '\r') c = ' ';
    if (is_toml_line(block))
      for (size_t j = i; j <= spans.span_end[i]; ++j) keep[j] = true;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) continue;
    auto& line = lines[i];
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
  const Spans spans = scan_spans(lines);
  std::string literal = toml_literal(value);
  const std::vector<std::string> table_path = key_parts(table);
  std::vector<std::string> want = table_path;
  want.emplace_back(key);
  std::optional<std::string> current;
  std::vector<std::string> current_path;
  std::optional<size_t> header_index, last_entry;
  // The table may be made by dotted keys ("host.id = ...") outside its own
  // header: a new key then joins them the same way.
  std::optional<size_t> dotted_entry;
  std::string dotted_prefix;
  // A value where the table would be (host = "", host = {...}, [[host]])
  // leaves no place for the table; a table where the key would be (host.id.x
  // = 1, [host.id]) no place for the key.
  const auto starts_with = [](const std::vector<std::string>& path,
                              const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
  };
  const auto refuse = [&](const char* what) {
    throw ValueError(
        fmt::format("Cannot set '{}' in table '{}': the file holds {} there", key, table, what));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (spans.inside[i]) continue;
    const std::string_view stripped = ascii_strip(lines[i].text);
    if (stripped.starts_with("[[")) {
      const size_t close = stripped.find("]]");
      if (close != std::string_view::npos &&
          starts_with(table_path, key_parts(stripped.substr(2, close - 2))))
        refuse("an array of tables");
    }
    if (auto h = header_of(lines[i].text)) {
      current = *h;
      current_path = *h == "[[array]]" ? std::vector<std::string>{*h} : key_parts(*h);
      if (*h != "[[array]]" && starts_with(current_path, want)) refuse("a table");
      if (current_path == table_path && !header_index) header_index = i;
      continue;
    }
    size_t eq = 0;
    auto k = key_of(lines[i].text, &eq);
    if (!k) continue;
    std::vector<std::string> path = current_path;
    for (auto& part : key_parts(*k)) path.push_back(part);
    if (starts_with(table_path, path)) refuse("a value");
    if (path.size() > want.size() && starts_with(path, want)) refuse("a table");
    const bool in_table = path.size() > table_path.size() &&
                          std::equal(table_path.begin(), table_path.end(), path.begin());
    if (in_table && current_path == table_path) last_entry = spans.span_end[i];
    if (in_table && current_path.size() < table_path.size()) {
      dotted_entry = spans.span_end[i];
      dotted_prefix.clear();
      for (size_t p = current_path.size(); p < table_path.size(); ++p)
        dotted_prefix += table_path[p] + ".";
    }
    if (path != want) continue;
    if (spans.span_end[i] != i)
      throw ValueError(fmt::format(
          "Cannot set '{}' in table '{}': its value spans several lines (a multi-line array, "
          "inline table or \"\"\" text)",
          key, table));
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
  if (header_index || dotted_entry) {
    size_t at =
        header_index ? (last_entry ? *last_entry + 1 : *header_index + 1) : *dotted_entry + 1;
    if (!header_index) entry = dotted_prefix + entry;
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
