#include "formats/backend_config_file.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "foundation/coding/json.h"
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
    // The value is one JSON value that may continue over the following
    // lines; it is only read, never run. Files written before in the
    // literal notation (True, False, None, single quotes) still load: that
    // reader is the fallback when the text is no JSON.
    size_t value_start = pos + (line.size() - rest.size());
    while (value_start < text.size() && (text[value_start] == ' ' || text[value_start] == '\t'))
      ++value_start;
    const std::string_view value_text = std::string_view(text).substr(value_start);
    // The end of the line the value ends on, when only blanks or a comment
    // follow the value there.
    auto line_end_after = [&](size_t used) -> std::optional<size_t> {
      size_t after = value_start + used;
      // The literal reader also takes the blanks after the value.
      while (after > value_start && std::isspace(static_cast<unsigned char>(text[after - 1])))
        --after;
      size_t line_end = text.find('\n', after);
      if (line_end == std::string::npos) line_end = text.size();
      if (!blank_or_comment(std::string_view(text).substr(after, line_end - after)))
        return std::nullopt;
      return line_end;
    };
    Value value;
    std::optional<size_t> line_end;
    std::string json_error;
    try {
      size_t used = 0;
      value = coding::json_decode_leading(value_text, &used);
      line_end = line_end_after(used);
      if (!line_end) json_error = "unexpected text after the value of " + name;
    } catch (const Exception& e) {
      json_error = "bad value for " + name + ": " + e.message();
    }
    if (!line_end) {
      try {
        size_t used = 0;
        value = parse_python_literal_prefix(value_text, &used);
        line_end = line_end_after(used);
      } catch (const Exception&) {
      }
    }
    if (!line_end) throw fail(json_error);
    for (size_t i = pos; i < *line_end; ++i) line_number += text[i] == '\n';
    pos = *line_end + 1;
    if (name == "module") {
      if (!value.is_string()) throw fail("module has to be a text");
      result.module = value.as_string();
    } else {
      // Whether it is a map is for the caller to check, with its own words.
      result.config = std::move(value);
      if (result.config.is_map())
        for (const auto& [key, entry] : result.config.as_map())
          if (unicode_lower(key) == "password" && entry.is_string() && !entry.as_string().empty())
            logging::secret_filter().add_secrets({entry.as_string()});
    }
  }
  return result;
}

}  // namespace zorv::formats
