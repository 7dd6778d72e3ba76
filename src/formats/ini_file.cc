#include "formats/ini_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

constexpr const char* kSource = "<string>";

std::string line_repr(const std::string& line) { return Value(line + "\r\n").repr(); }

// configparser's BasicInterpolation of one value.
std::string interpolate(const Map& section, const std::string& section_name,
                        const std::string& option, const std::string& value, int depth) {
  if (depth > 10) {
    throw ValueError(fmt::format(
        "Recursion limit exceeded in value substitution: option {} in section {} contains an "
        "interpolation key which cannot be substituted in 10 steps. Raw value: {}",
        Value(option).repr(), Value(section_name).repr(), Value(value).repr()));
  }
  std::string out;
  for (size_t i = 0; i < value.size();) {
    size_t p = value.find('%', i);
    if (p == std::string::npos) {
      out.append(value, i, std::string::npos);
      break;
    }
    out.append(value, i, p - i);
    if (p + 1 < value.size() && value[p + 1] == '%') {
      out += '%';
      i = p + 2;
      continue;
    }
    if (p + 1 < value.size() && value[p + 1] == '(') {
      size_t close = value.find(")s", p + 2);
      if (close == std::string::npos) {
        throw ValueError(
            fmt::format("bad interpolation variable reference {}", Value(value.substr(p)).repr()));
      }
      std::string key = unicode_lower(value.substr(p + 2, close - p - 2));
      const Value* ref = section.get(key);
      if (ref == nullptr) {
        throw ValueError(fmt::format(
            "Bad value substitution: option {} in section {} contains an interpolation key {} "
            "which is not a valid option name. Raw value: {}",
            Value(option).repr(), Value(section_name).repr(), Value(key).repr(),
            Value(value).repr()));
      }
      out += interpolate(section, section_name, key, ref->as_string(), depth + 1);
      i = close + 2;
      continue;
    }
    throw ValueError(fmt::format("'%' must be followed by '%' or '(', found: {}",
                                 Value(value.substr(p)).repr()));
  }
  return out;
}

bool starts_with_comment_char(std::string_view line) {
  return !line.empty() && (line[0] == ';' || line[0] == '#');
}

// The names in `order` that `all` has, in that order, then the rest sorted.
std::vector<std::string> ordered_names(std::vector<std::string> all,
                                       const std::vector<std::string>& order) {
  std::sort(all.begin(), all.end());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto found = std::find(all.begin(), all.end(), *it);
    if (found == all.end()) continue;
    std::rotate(all.begin(), found, found + 1);
  }
  return all;
}

}  // namespace

Map read_ini(const std::vector<std::string>& lines, bool raw) {
  Map document;
  Value* current = nullptr;
  std::string current_name;
  std::vector<std::string> errors;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = ascii_strip(lines[n]);
    if (line.empty() || starts_with_comment_char(line)) continue;
    size_t lineno = n + 1;
    if (line.front() == '[' && line.find(']', 1) != std::string_view::npos && line.rfind(']') > 1) {
      std::string name(line.substr(1, line.rfind(']') - 1));
      if (document.contains(name)) {
        throw ValueError(
            fmt::format("While reading from '{}' [line {:2}]: section {} already exists", kSource,
                        lineno, Value(name).repr()));
      }
      current = &document.set(name, Value::map());
      current_name = name;
      continue;
    }
    if (current == nullptr) {
      throw ValueError(fmt::format("File contains no section headers.\nfile: '{}', line: {}\n{}",
                                   kSource, lineno, line_repr(lines[n])));
    }
    size_t delim = line.find_first_of("=:");
    std::string_view name =
        delim == std::string_view::npos ? std::string_view() : ascii_strip(line.substr(0, delim));
    if (delim == std::string_view::npos || name.empty()) {
      errors.push_back(fmt::format("\t[line {:2}]: {}", lineno, line_repr(lines[n])));
      continue;
    }
    std::string option = unicode_lower(name);
    if (current->as_map().contains(option)) {
      throw ValueError(
          fmt::format("While reading from '{}' [line {:2}]: option {} in section {} already exists",
                      kSource, lineno, Value(option).repr(), Value(current_name).repr()));
    }
    current->as_map().set(option, Value(std::string(ascii_strip(line.substr(delim + 1)))));
  }
  if (!errors.empty()) {
    std::string message = fmt::format("Source contains parsing errors: '{}'", kSource);
    for (const auto& e : errors) message += "\n" + e;
    throw ValueError(message);
  }
  if (!raw) {
    for (auto& [section_name, section] : document) {
      const Map original = section.as_map();
      for (auto& [option, value] : section.as_map()) {
        value = Value(interpolate(original, section_name, option, value.as_string(), 1));
      }
    }
  }
  return document;
}

IniFile::IniFile(const Value& filename, int64_t lockFailTimeout, bool ignoreCase, bool raw)
    : ConfigFile(filename, lockFailTimeout, {";", "#"}), ignore_case_(ignoreCase), raw_(raw) {}

Map IniFile::parse(const std::vector<std::string>& lines) {
  return parse_lines(lines, false).first;
}

std::pair<Map, Map> IniFile::parse_with_comments(const std::vector<std::string>& lines) {
  return parse_lines(lines, true);
}

std::pair<Map, Map> IniFile::parse_lines(const std::vector<std::string>& given,
                                         bool with_comments) {
  set_parsed(false);
  auto started = std::chrono::steady_clock::now();
  logger().debug("Parsing ini file '{}'", filename_);
  const TextLines& lines = lines_for_parse(given);
  Map comments;
  std::vector<std::string> pending;
  std::string section;
  bool in_section = false;
  std::vector<std::string> content;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line(ascii_strip(lines[i]));
    if (line.empty()) {
      if (with_comments) pending.emplace_back();
      continue;
    }
    bool header = line[0] == '[';
    if (header) {
      size_t close = line.find(']', 1);
      section = std::string(
          ascii_strip(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
      // The comment map uses the section name the document has.
      if (ignore_case_) section = unicode_lower(section);
      in_section = true;
      if (with_comments) {
        std::vector<Value> before(pending.begin(), pending.end());
        comments.set(section, Value::map({{"[]", Value(std::move(before))}}));
        pending.clear();
      }
      if (ignore_case_) line = unicode_lower(line);
    }
    if (starts_with_comment_char(line) && !with_comments) continue;
    std::string comment;
    bool has_comment = false;
    for (const char* c : {";", "#"}) {
      size_t cut = comment_cut(line, c);
      if (cut == std::string::npos) continue;
      comment = line.substr(cut);
      has_comment = true;
      line.resize(cut);
    }
    if (!header && (ignore_case_ || has_comment)) {
      size_t delim = line.find_first_of(":=");
      if (delim != std::string::npos && delim > 0) {
        if (ignore_case_) line = unicode_lower(line.substr(0, delim)) + line.substr(delim);
        if (with_comments && !pending.empty() && in_section) {
          std::string option(ascii_strip(line.substr(0, delim)));
          Value& entry = comments[section];
          if (!entry.is_map()) entry = Value::map();
          entry.as_map().set(option, Value(std::vector<Value>(pending.begin(), pending.end())));
          pending.clear();
        }
      }
    }
    if (has_comment && with_comments) pending.push_back(comment);
    if (!line.empty()) content.push_back(std::move(line));
  }
  Map document;
  try {
    document = read_ini(content, raw_);
  } catch (const Exception& e) {
    throw RuntimeError(fmt::format("Failed to parse ini file '{}': {}", filename_, e.message()));
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  logger().debug("Finished reading file after {:0.3f} seconds", took.count());
  document_ = Value(document);
  set_parsed(true);
  return {std::move(document), std::move(comments)};
}

void IniFile::generate(const Value& document, const Map& comments) {
  if (document.is_null()) throw ValueError("Got no data to write");
  if (!document.is_map()) throw TypeError("The ini document must be a map of sections");
  document_ = document;
  std::vector<std::string> section_order = section_sequence_;
  Map option_order;  // section -> list of option names
  if (keep_ordering_ && exists()) {
    section_order.clear();
    std::string last;
    bool have_section = false;
    for (const auto& raw_line : readlines().to_vector()) {
      std::string_view line = ascii_strip(raw_line);
      if (line.empty() || starts_with_comment_char(line)) continue;
      if (line[0] == '[') {
        size_t close = line.find(']');
        last = std::string(ascii_strip(
            line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
        have_section = true;
        section_order.push_back(last);
        continue;
      }
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      if (!have_section) {
        throw ValueError(fmt::format("Option line before the first section in '{}'", filename_));
      }
      Value& list = option_order[last];
      if (!list.is_list()) list = Value::list();
      list.as_list().emplace_back(std::string(ascii_strip(line.substr(0, eq))));
    }
  }
  std::vector<std::string> names;
  for (const auto& [name, _] : document.as_map()) names.push_back(name);
  std::vector<std::string> lines;
  for (const auto& name : ordered_names(names, section_order)) {
    const Value& section = document.as_map().at(name);
    const Value* section_comments = comments.empty() ? nullptr : comments.get(name);
    if (section_comments && section_comments->is_map()) {
      if (const Value* before = section_comments->as_map().get("[]"); before && before->is_list()) {
        for (const auto& c : before->as_list()) lines.push_back(c.str());
      }
    }
    lines.push_back("[" + name + "]");
    std::vector<std::string> options;
    if (section.is_map()) {
      for (const auto& [option, _] : section.as_map()) options.push_back(option);
    }
    std::vector<std::string> order;
    if (const Value* o = option_order.get(name)) {
      for (const auto& v : o->as_list()) order.push_back(v.as_string());
    }
    for (const auto& option : ordered_names(options, order)) {
      if (section_comments && section_comments->is_map()) {
        if (const Value* before = section_comments->as_map().get(option);
            before && before->is_list()) {
          for (const auto& c : before->as_list()) lines.push_back(c.str());
        }
      }
      lines.push_back(option + " = " + section.as_map().at(option).str());
    }
    if (comments.empty()) lines.emplace_back();
  }
  write_file_lines(lines);
}

}  // namespace zorv::formats
