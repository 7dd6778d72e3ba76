#include "foundation/logging/levels.h"

#include <fmt/format.h>

#include "foundation/errors.h"

namespace zorv::logging {

std::string level_name(int level) {
  if (level == NOTSET) return "NOTSET";
  if (auto name = table_lookup(LEVEL_TO_NAME, level)) return std::string(*name);
  return fmt::format("Level {}", level);
}

int level_from_user(int level) {
  if (level < 0) throw KeyError(std::to_string(level));
  if (level < 10) return *table_lookup(ZORV_LEVEL_TO_LEVEL, level);
  return level;
}

std::string ansi_color(std::string_view colour_name) {
  std::string_view intensity;
  if (colour_name.starts_with("bold_")) {
    intensity = "1;";
    colour_name.remove_prefix(5);
  } else if (colour_name.starts_with("thin_")) {
    intensity = "2;";
    colour_name.remove_prefix(5);
  }
  static constexpr std::pair<std::string_view, int> kColours[] = {
      {"black", 30}, {"red", 31},    {"green", 32}, {"yellow", 33},
      {"blue", 34},  {"purple", 35}, {"cyan", 36},  {"white", 37},
  };
  for (const auto& [name, code] : kColours)
    if (name == colour_name) return fmt::format("\033[{}{}m", intensity, code);
  return {};
}

}  // namespace zorv::logging
