// The two level scales of the process (0-9 given by users and configuration,
// 10-100 carried by records), the tables between them, the colour names and
// the standard line formats. Constant data: safe from any thread, usable
// during static initialisation.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/logging/logger.h"

namespace zorv::logging {

// The 0-9 scale: record level = 10 * (10 - 0-9 level).
inline constexpr int LOG_SECRET = 9;
inline constexpr int LOG_CONFIDENTIAL = 9;
inline constexpr int LOG_TRACE = 8;
inline constexpr int LOG_DEBUG2 = 8;
inline constexpr int LOG_DEBUG = 7;
inline constexpr int LOG_INFO = 6;
inline constexpr int LOG_NOTICE = 5;
inline constexpr int LOG_WARNING = 4;
inline constexpr int LOG_WARN = 4;
inline constexpr int LOG_ERROR = 3;
inline constexpr int LOG_CRITICAL = 2;
inline constexpr int LOG_ESSENTIAL = 1;
inline constexpr int LOG_DEVEL = 1;
inline constexpr int LOG_COMMENT = 1;
inline constexpr int LOG_NONE = 0;
inline constexpr int LOG_NOTSET = 0;

template <typename K, typename V>
using Table = std::array<std::pair<K, V>, 10>;

inline constexpr Table<int, std::string_view> LEVEL_TO_NAME = {{
    {10, "SECRET"},
    {20, "TRACE"},
    {30, "DEBUG"},
    {40, "INFO"},
    {50, "NOTICE"},
    {60, "WARNING"},
    {70, "ERROR"},
    {80, "CRITICAL"},
    {90, "ESSENTIAL"},
    {100, "NONE"},
}};
inline constexpr Table<std::string_view, int> NAME_TO_LEVEL = {{
    {"SECRET", 10},
    {"TRACE", 20},
    {"DEBUG", 30},
    {"INFO", 40},
    {"NOTICE", 50},
    {"WARNING", 60},
    {"ERROR", 70},
    {"CRITICAL", 80},
    {"ESSENTIAL", 90},
    {"NONE", 100},
}};
inline constexpr Table<int, int> LEVEL_TO_ZORV_LEVEL = {{
    {10, 9},
    {20, 8},
    {30, 7},
    {40, 6},
    {50, 5},
    {60, 4},
    {70, 3},
    {80, 2},
    {90, 1},
    {100, 0},
}};
inline constexpr Table<int, int> ZORV_LEVEL_TO_LEVEL = {{
    {0, 100},
    {1, 90},
    {2, 80},
    {3, 70},
    {4, 60},
    {5, 50},
    {6, 40},
    {7, 30},
    {8, 20},
    {9, 10},
}};
// Level name to colour name; "NONE" has no colour.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> LOG_COLORS = {{
    {"SECRET", "thin_yellow"},
    {"TRACE", "thin_white"},
    {"DEBUG", "white"},
    {"INFO", "bold_white"},
    {"NOTICE", "bold_green"},
    {"WARNING", "bold_yellow"},
    {"ERROR", "red"},
    {"CRITICAL", "bold_red"},
    {"ESSENTIAL", "bold_cyan"},
}};

inline constexpr std::string_view SECRET_REPLACEMENT_STRING = "***secret***";
inline constexpr std::string_view DATETIME_FORMAT = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view DEFAULT_FORMAT =
    "[%(zorvlevel)d] [%(asctime)s.%(msecs)03d] [%(contextstring)-15s] %(message)s   "
    "(%(filename)s:%(lineno)d)";
inline constexpr std::string_view DEFAULT_COLORED_FORMAT =
    "%(log_color)s[%(zorvlevel)d] [%(asctime)s.%(msecs)03d]%(reset)s [%(contextstring)-15s] "
    "%(message)s   (%(filename)s:%(lineno)d)";

// Looks `key` up in one of the tables above.
template <typename K, typename V, size_t N>
constexpr std::optional<V> table_lookup(const std::array<std::pair<K, V>, N>& table, K key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}

// The 0-9 level shown in a line: the table's value, else `level` unchanged.
constexpr int zorv_level(int level) {
  return table_lookup(LEVEL_TO_ZORV_LEVEL, level).value_or(level);
}
// "DEBUG" for 30, "NOTSET" for 0, "Level 55" for numbers outside the table.
std::string level_name(int level);
// A level given by a user: below 10 read on the 0-9 scale, else a record level.
// Throws KeyError for a negative level (no translation exists).
int level_from_user(int level);
// The ANSI select-graphic-rendition sequence of a colour name ("bold_red"),
// empty for an unknown name.
std::string ansi_color(std::string_view colour_name);
inline constexpr std::string_view kAnsiReset = "\033[0m";

}  // namespace zorv::logging
