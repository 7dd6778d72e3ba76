// The hardware trees of the macOS inventory and the parsers of the tools'
// output.
#include <string>

#include "foundation/errors.h"
#include "foundation/legacy/formatting.h"
#include "foundation/text/ascii.h"
#include "system/mac/mac.h"

namespace zorv::system::mac {

namespace {

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && ascii_isspace(line[n])) ++n;
  return n;
}

struct Level {
  long indent;
  std::string key;
};

std::vector<std::string> path_of(const std::vector<Level>& levels) {
  std::vector<std::string> path;
  for (size_t i = 1; i < levels.size(); ++i) path.push_back(levels[i].key);
  return path;
}

std::vector<std::string> split_all(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return parts;
}

}  // namespace

void set_tree_value(Value& mydict, const std::vector<std::string>& key_list,
                    const std::string& last_key, const Value& value) {
  Value* node = &mydict;
  if (!node->is_map()) *node = Value::map();
  for (const auto& key : key_list) {
    Value& next = node->as_map()[key];
    if (!next.is_map()) next = Value::map();
    node = &next;
  }
  node->as_map().set(last_key, value);
}

Value get_tree_value(const Value& mydict, std::string_view key_string) {
  const Value* node = &mydict;
  for (const auto& key : split_all(key_string, "//")) {
    if (!node->is_map()) return Value();
    node = node->as_map().get(key);
    if (!node) return Value();
  }
  return *node;
}

Value parse_profiler_output(const std::vector<std::string>& lines) {
  Value tree = Value::map();
  std::vector<Level> levels{{-1, ""}};
  for (const auto& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    long indent = static_cast<long>(indent_of(line));
    std::string key(ascii_strip(std::string_view(line).substr(0, colon)));
    std::string_view value = ascii_strip(std::string_view(line).substr(colon + 1));
    while (indent <= levels.back().indent) levels.pop_back();
    if (value.empty()) {
      levels.push_back({indent, key});
      continue;
    }
    while (!value.empty() && value.front() == ',') value.remove_prefix(1);
    while (!value.empty() && value.back() == ',') value.remove_suffix(1);
    set_tree_value(tree, path_of(levels), key, legacy::removeUnit(Value(std::string(value))));
  }
  return tree;
}

Value parse_sysctl_output(const std::vector<std::string>& lines) {
  Value tree = Value::map();
  for (const auto& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      throw ValueError("Failed to parse sysctl line '" + line + "': no ':'");
    }
    auto path = split_all(std::string_view(line).substr(0, colon), ".");
    std::string last = path.back();
    path.pop_back();
    set_tree_value(tree, path, last,
                   Value(std::string(ascii_strip(std::string_view(line).substr(colon + 1)))));
  }
  return tree;
}

Value parse_ioreg_output(const std::vector<std::string>& lines) {
  Value tree = Value::map();
  std::vector<Level> levels{{-1, ""}};
  for (const auto& raw : lines) {
    std::string_view line = ascii_strip(raw);
    if (line.empty() || line.back() == '{' || line.back() == '}') continue;
    size_t marker = line.find("+-o ");
    if (marker == std::string_view::npos) {
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(ascii_strip(line.substr(0, eq)));
      std::string_view value = ascii_strip(line.substr(eq + 1));
      set_tree_value(tree, path_of(levels), key, legacy::removeUnit(Value(std::string(value))));
      continue;
    }
    while (static_cast<long>(marker) <= levels.back().indent) levels.pop_back();
    std::string_view name = line.substr(marker + 3);
    name = name.substr(0, name.find('<'));
    levels.push_back({static_cast<long>(marker), std::string(ascii_strip(name))});
  }
  return tree;
}

}  // namespace zorv::system::mac
