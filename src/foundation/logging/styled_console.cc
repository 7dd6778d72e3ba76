#include "foundation/logging/styled_console.h"

#include <fmt/format.h>

#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/threads/mutex.h"

namespace zorv::logging {

namespace {

// Where the level's opening and closing markup go in a formatted line.
constexpr std::string_view kOpenMark = "\x01";
constexpr std::string_view kCloseMark = "\x02";

std::optional<std::string> colour_code(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kColours[] = {
      {"black", 30}, {"red", 31},     {"green", 32}, {"yellow", 33},
      {"blue", 34},  {"magenta", 35}, {"cyan", 36},  {"white", 37},
  };
  int offset = 0;
  if (name.starts_with("bright_")) {
    offset = 60;
    name.remove_prefix(7);
  }
  for (const auto& [colour, code] : kColours)
    if (colour == name) return std::to_string(code + offset);
  if (offset == 0 && name.starts_with("rgb(") && name.ends_with(")")) {
    int r, g, b;
    std::string inner(name.substr(4, name.size() - 5));
    if (std::sscanf(inner.c_str(), "%d,%d,%d", &r, &g, &b) == 3 && r >= 0 && r < 256 && g >= 0 &&
        g < 256 && b >= 0 && b < 256)
      return fmt::format("38;2;{};{};{}", r, g, b);
  }
  return std::nullopt;
}

// SGR parameters of a style text ("bold", "not bold", "red", "rgb(1,2,3)").
std::optional<std::string> style_code(std::string_view style) {
  if (style == "bold") return "1";
  if (style == "not bold") return "22";
  return colour_code(style);
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string render_markup(std::string_view markup, bool colors) {
  std::string out;
  std::vector<std::string> stack;  // SGR parameters of the open styles
  for (size_t i = 0; i < markup.size(); ++i) {
    char c = markup[i];
    if (c == '\\' && i + 1 < markup.size()) {
      out += markup[++i];
      continue;
    }
    size_t close = c == '[' ? markup.find(']', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += c;
      continue;
    }
    std::string_view tag = markup.substr(i + 1, close - i - 1);
    bool closing = tag.starts_with("/");
    std::optional<std::string> code = style_code(closing ? tag.substr(1) : tag);
    if (!code) {  // not a style: the text stays as it is
      out += c;
      continue;
    }
    if (closing) {
      for (size_t k = stack.size(); k-- > 0;)
        if (stack[k] == *code) {
          stack.erase(stack.begin() + static_cast<long>(k));
          break;
        }
      if (colors) {
        out += kAnsiReset;
        for (const auto& open : stack) out += fmt::format("\033[{}m", open);
      }
    } else {
      stack.push_back(*code);
      if (colors) out += fmt::format("\033[{}m", *code);
    }
    i = close;
  }
  if (colors && !stack.empty()) out += kAnsiReset;
  return out;
}

std::pair<std::string, std::string> markup_pair(std::string_view colour_name) {
  std::string colour(colour_name);
  std::string weight = "not bold";
  if (colour.find("thin") != std::string::npos) {
    if (colour == "thin_white") {
      colour = "rgb(48,48,48)";
    } else if (colour == "thin_yellow") {
      colour = "rgb(128,128,0)";
    } else if (colour.starts_with("thin_")) {
      colour.erase(0, 5);
    }
  } else if (colour.find("bold") != std::string::npos) {
    if (colour.starts_with("bold_")) colour = "bright_" + colour.substr(5);
    weight = "bold";
  }
  return {fmt::format("[{}][{}]", weight, colour), fmt::format("[/{}][/{}]", colour, weight)};
}

StyledConsole::StyledConsole(std::shared_ptr<LogStream> target, bool colors)
    : target_(target ? std::move(target) : standard_error_stream()), colors_(colors) {}

void StyledConsole::print(std::string_view markup) {
  std::string text = render_markup(markup, colors_);
  text += '\n';
  target_->write(text);
}

void StyledConsole::write(std::string_view text) { target_->write(text); }

std::string StyledConsole::describe() const {
  return fmt::format("<StyledConsole {}>", target_->describe());
}

RichConsoleHandler::RichConsoleHandler(std::shared_ptr<StyledConsole> console, int level)
    : Handler(HandlerKind::RichConsole, level), console_(std::move(console)) {
  for (const auto& [level_name, colour] : LOG_COLORS)
    pairs_.emplace(std::string(level_name), markup_pair(colour));
}

void RichConsoleHandler::handle(const LogRecord& record) {
  if (record.levelno < level()) return;
  try {
    auto name = table_lookup(LEVEL_TO_NAME, record.levelno);
    auto pair = name ? pairs_.find(*name) : pairs_.end();
    if (pair == pairs_.end())
      throw KeyError(fmt::format("No style for level {}", level_name(record.levelno)));
    std::string line = format(record, FormatExtras{{}, kOpenMark, kCloseMark});
    // The line is text, never markup: only the level's own pair styles it.
    std::string markup;
    for (char c : escape_markup(line)) {
      if (c == kOpenMark[0]) {
        markup += pair->second.first;
      } else if (c == kCloseMark[0]) {
        markup += pair->second.second;
      } else {
        markup += c;
      }
    }
    if (console_->self_serialising()) return console_->print(markup);
    MutexLock lock(lock_);
    console_->print(markup);
  } catch (...) {
    report_error(record, std::current_exception());
  }
}

void RichConsoleHandler::write_line(const LogRecord&, std::string& line) { console_->write(line); }

std::string RichConsoleHandler::describe() const {
  return fmt::format("<RichConsoleHandler {} ({})>", console_->describe(), level_name(level()));
}

}  // namespace zorv::logging
