#include "formats/backend_config_file.h"

#include <cctype>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/text/pattern.h"
#include "foundation/text/unicode.h"

namespace zorv::formats {
namespace {

bool blank_or_comment(std::string_view line) {
  size_t i = line.find_first_not_of(" \t\r");
  return i == std::string_view::npos || line[i] == '#';
}

// "module = ..." / "config = ...": the name and the text after "=".
bool assignment_start(const std::string& line, std::string& name, std::string& rest) {
  static const Pattern start(R"(^[ \t\n\r\f\x0b]*(module|config)[ \t\n\r\f\x0b]*=(.*)$)");
  auto groups = start.match(line);
  if (!groups) return false;
  name = std::string((*groups)[1].value_or(""));
  rest = std::string((*groups)[2].value_or(""));
  return true;
}

}  // namespace

BackendConfig parseBackendConfig(const std::string& text, const std::string& path) {
  BackendConfig result;
  auto fail = [&](const std::string& why) -> BackendConfigurationError {
    return BackendConfigurationError("Failed to load backend config file '" + path + "': " + why);
  };
  size_t pos = 0;
  size_t line_number = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    ++line_number;
    if (blank_or_comment(line)) {
      pos = eol + 1;
      continue;
    }
    std::string name, rest;
    if (!assignment_start(line, name, rest))
      throw fail("line " + std::to_string(line_number) + " is no assignment of module or config");
    // The value is one literal that may continue over the following lines;
    // it is only read, never run.
    size_t value_start = pos + (line.size() - rest.size());
    while (value_start < text.size() && (text[value_start] == ' ' || text[value_start] == '\t'))
      ++value_start;
    size_t used = 0;
    Value value;
    try {
      value = parse_python_literal_prefix(std::string_view(text).substr(value_start), &used);
    } catch (const Exception& e) {
      throw fail("bad value for " + name + ": " + e.message());
    }
    // The parser also takes the blanks after the literal.
    size_t after = value_start + used;
    while (after > value_start && std::isspace(static_cast<unsigned char>(text[after - 1])))
      --after;
    size_t line_end = text.find('\n', after);
    if (line_end == std::string::npos) line_end = text.size();
    if (!blank_or_comment(text.substr(after, line_end - after)))
      throw fail("unexpected text after the value of " + name);
    for (size_t i = pos; i < line_end; ++i) line_number += text[i] == '\n';
    pos = line_end + 1;
    if (name == "module") {
      if (!value.is_string()) throw fail("module has to be a text");
      result.module = value.as_string();
    } else {
      if (!value.is_map())
        throw BackendConfigurationError("Bad type for config var in backend config file '" + path +
                                        "', has to be dict");
      result.config = value.as_map();
      for (const auto& [key, entry] : result.config)
        if (unicode_lower(key) == "password" && entry.is_string() && !entry.as_string().empty())
          logging::secret_filter().add_secrets({entry.as_string()});
    }
  }
  return result;
}

}  // namespace zorv::formats
