#include "bootapp/ui/ui_layout.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"

namespace zorv::bootapp::layout {

int64_t line_count(std::string_view text) {
  return static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string box_text(std::string_view text, int64_t text_height) {
  auto lines = internal::split(text, '\n');
  for (auto& line : lines) {
    if (line.find('\r') == std::string::npos) continue;
    auto pieces = internal::split(line, '\r');
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (it->empty()) continue;
      line = *it + "\r";
      break;
    }
  }
  if (static_cast<int64_t>(lines.size()) <= text_height) return std::string(text);
  std::string out;
  const size_t first = lines.size() - static_cast<size_t>(std::max<int64_t>(text_height, 0));
  for (size_t i = first; i < lines.size(); ++i) {
    if (i != first) out += '\n';
    out += lines[i];
  }
  return out;
}

Size text_window(std::string_view text, int64_t width, int64_t height, int64_t screen_width) {
  if (width <= 0) width = screen_width - 15;
  if (height <= 0) height = line_count(text) + 2;
  return {width, height};
}

Size value_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                  int64_t screen_height) {
  if (width <= 0) width = screen_width - 15;
  if (text.empty()) return {width, 0};
  const int64_t lines = line_count(text);
  int64_t text_height;
  if (height <= 0) {
    height = screen_height - 15;
    text_height = height - 5;
    if (text_height < 2)
      text_height = 2;
    else if (text_height > lines + 1)
      text_height = lines + 1;
  } else {
    // A caller's height may leave no line for the text; keep one.
    text_height = std::max<int64_t>(height - lines + 1, 1);
  }
  return {width, text_height};
}

SelectionLayout selection_dialog(std::string_view text, size_t entries, int64_t width,
                                 int64_t height, int64_t screen_width, int64_t screen_height) {
  const int64_t n = static_cast<int64_t>(entries);
  if (width <= 0) width = screen_width - 15;
  const int64_t lines = text.empty() ? 0 : line_count(text);
  if (height <= 14) {
    height = 13 + n;
    if (!text.empty()) height += lines + 1;
    if (height > screen_height - 5) height = screen_height - 5;
  }
  int64_t list_height = n;
  if (list_height > height - 13) list_height = height - 13;
  int64_t text_height = 0;
  if (!text.empty()) {
    text_height = lines + 1;
    int64_t excess = text_height + list_height + 13 - height;
    if (excess > 0) {
      list_height -= excess;
      if (list_height < 3) {
        text_height = text_height - 3 + list_height;
        list_height = 3;
      }
    }
    text_height = std::max<int64_t>(text_height, 1);
  }
  list_height = std::max<int64_t>(list_height, 1);
  return {width, list_height, text_height};
}

ValuesLayout values_dialog(std::string_view text, const std::vector<std::string>& names,
                           int64_t width, int64_t height, int64_t screen_width,
                           int64_t screen_height) {
  const int64_t n = static_cast<int64_t>(names.size());
  if (width <= 0) width = screen_width - 15;
  const int64_t lines = text.empty() ? 0 : line_count(text);
  if (height <= 0) {
    height = 11 + n + lines;
    if (height > screen_height - 10) height = screen_height - 10;
  }
  int64_t text_height = 0;
  if (!text.empty()) {
    text_height = lines;
    int64_t excess = text_height + n + 11 - height;
    if (excess > 0) text_height -= excess;
    text_height = std::max<int64_t>(text_height, 0);
  }
  int64_t label_width = 10;
  for (const auto& name : names)
    label_width = std::max<int64_t>(label_width, static_cast<int64_t>(utf8_length(name)));
  int64_t entry_width = std::max<int64_t>(width - label_width, 5);
  return {width, text_height, label_width, entry_width};
}

Size yesno_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width) {
  if (width <= 0) {
    width = screen_width - 15;
    const int64_t length = static_cast<int64_t>(utf8_length(text));
    if (width > length + 5) width = length + 5;
  }
  if (height <= 0) height = 10;
  return {width, std::max<int64_t>(height - 6, 1)};
}

Value multivalue(const std::string& typed) {
  if (typed.find(',') == std::string::npos) return Value(typed);
  Value list = Value::list();
  for (const auto& part : internal::split(typed, ','))
    list.as_list().emplace_back(std::string(ascii_strip(part)));
  return list;
}

std::string eta_line(int64_t seconds_left, std::string_view message) {
  seconds_left = std::max<int64_t>(seconds_left, 0);
  int64_t minutes = 0;
  int64_t seconds = seconds_left;
  if (seconds_left >= 60) {
    minutes = seconds_left / 60;
    seconds = seconds_left % 60;
  }
  auto two = [](int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
  return "[" + two(minutes) + ":" + two(seconds) + " ETA] " + std::string(message) + "\n";
}

long long Scale::shown() const {
  if (state < 0) return 0;
  return static_cast<long long>(std::floor(static_cast<double>(state) * factor));
}

bool Scale::set_end(int64_t end) {
  if (end <= 0 || total <= 0) return true;
  factor = static_cast<double>(total) / static_cast<double>(end);
  return false;
}

}  // namespace zorv::bootapp::layout
