#include "bootapp/ui/ui_layout.h"

#include <algorithm>
#include <cmath>

#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"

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

namespace {

// Rows of a dialog's button row (newt's buttons are four rows high) and of
// the margin above it.
constexpr int64_t kButtonRows = 4;
// Columns of a text box's scroll bar.
constexpr int64_t kScrollBar = 2;
// newt's full button: the label and five cells of frame.
int64_t button_width(int64_t label) { return label + 5; }

int64_t at_most(int64_t v, int64_t limit) { return std::max<int64_t>(std::min(v, limit), 1); }

}  // namespace

int64_t max_grid_width(int64_t screen_width) { return std::max<int64_t>(screen_width - 5, 1); }

int64_t max_grid_height(int64_t screen_height) { return std::max<int64_t>(screen_height - 8, 1); }

Placement place_window(int64_t grid_width, int64_t grid_height, std::string_view title,
                       int64_t screen_width, int64_t screen_height) {
  const int64_t widest = max_grid_width(screen_width);
  std::string shown = cut_text(title, widest - 2);
  const int64_t title_width = static_cast<int64_t>(utf8_length(shown));
  int64_t inner = grid_width;
  int64_t grid_left = 1;
  if (inner < title_width + 2) {
    grid_left += (title_width + 2 - inner) / 2;
    inner = title_width + 2;
  }
  const int64_t width = inner + 2;
  const int64_t height = grid_height + 2;
  const int64_t left = std::max<int64_t>((screen_width - width) / 2, 1);
  // Inside the border on row 2 at the highest; the bottom border and the
  // shadow above the help line when the screen has room for that.
  constexpr int64_t kHighest = 3;
  int64_t top = (screen_height - height) / 2;
  // newt's own centring, which scripts' windows get: one row up on a screen
  // of an odd number of rows when the row is odd.
  if (screen_height % 2 != 0 && top % 2 != 0) --top;
  top = std::min(top, screen_height - 3 - height);
  top = std::max(top, kHighest);
  return {left, top, width, height, std::move(shown), grid_left};
}

std::string cut_text(std::string_view text, int64_t columns) {
  columns = std::max<int64_t>(columns, 1);
  if (static_cast<int64_t>(utf8_length(text)) <= columns) return std::string(text);
  std::string out;
  int64_t n = 0;
  for (size_t i = 0; i < text.size() && n < columns - 1; ++n) {
    const size_t len = utf8_step(text, i).length;
    out.append(text.substr(i, len));
    i += len;
  }
  return out + "~";
}

std::string fit_help_line(std::string_view line, int64_t screen_width) {
  // The last cell of the screen is left alone: writing there scrolls some
  // terminals.
  const int64_t limit = std::max<int64_t>(screen_width - 1, 1);
  constexpr std::string_view kSeparator = " | ";
  std::string fitted(line);
  while (static_cast<int64_t>(utf8_length(fitted)) > limit) {
    size_t last = fitted.rfind(kSeparator);
    if (last == std::string::npos) return cut_text(fitted, limit);
    fitted.resize(last);
  }
  return fitted;
}

int64_t button_margin(int64_t wanted, int64_t left_width, int64_t right_width, int64_t available) {
  const int64_t room = available - button_width(left_width) - button_width(right_width);
  return std::clamp<int64_t>(room / 2, 0, wanted);
}

Size text_window(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                 int64_t screen_height, const std::function<int64_t(int64_t)>& shown_lines) {
  if (width <= 0) width = screen_width - 15;
  width = at_most(width, max_grid_width(screen_width) - kScrollBar);
  if (height <= 0) height = shown_lines(width) + 2;
  // The text above the OK button; a longer text scrolls.
  height = at_most(height, max_grid_height(screen_height) - kButtonRows - 1);
  return {width, height};
}

Size value_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                  int64_t screen_height) {
  if (width <= 0) width = screen_width - 15;
  width = at_most(width, max_grid_width(screen_width) - kScrollBar);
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
  // Below the text: a margin, the entry, a margin and the buttons.
  return {width, at_most(text_height, max_grid_height(screen_height) - 3 - kButtonRows)};
}

SelectionLayout selection_dialog(std::string_view text, size_t entries, int64_t width,
                                 int64_t height, int64_t screen_width, int64_t screen_height) {
  const int64_t n = static_cast<int64_t>(entries);
  if (width <= 0) width = screen_width - 15;
  width = at_most(width, max_grid_width(screen_width) - kScrollBar);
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
  // Whatever height the caller gave: the text, the list, two margins and
  // the buttons fit on the screen; the list keeps three rows while the
  // text can give up rows, and both scroll.
  const int64_t room = max_grid_height(screen_height) - 2 - kButtonRows;
  int64_t over = text_height + list_height - room;
  if (over > 0) {
    const int64_t from_list = std::min(over, std::max<int64_t>(list_height - 3, 0));
    list_height -= from_list;
    over -= from_list;
    if (over > 0 && text_height > 0) text_height = std::max<int64_t>(text_height - over, 1);
  }
  return {width, list_height, text_height};
}

ValuesLayout values_dialog(std::string_view text, const std::vector<std::string>& names,
                           int64_t width, int64_t height, int64_t screen_width,
                           int64_t screen_height) {
  const int64_t n = static_cast<int64_t>(names.size());
  if (width <= 0) width = screen_width - 15;
  width = at_most(width, max_grid_width(screen_width) - kScrollBar);
  // A label and an entry with their margins (2 + 1 and 1 + 2) in a row.
  const int64_t widest = max_grid_width(screen_width) - 6;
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
    // The entries, two margins and the buttons below the text.
    text_height = std::min(text_height, max_grid_height(screen_height) - n - 2 - kButtonRows);
    text_height = std::max<int64_t>(text_height, 0);
  }
  int64_t label_width = 10;
  for (const auto& name : names)
    label_width = std::max<int64_t>(label_width, static_cast<int64_t>(utf8_length(name)));
  // A label too long for the screen is cut (the caller cuts the text).
  label_width = std::max<int64_t>(std::min(label_width, widest - 5), 1);
  int64_t entry_width = std::max<int64_t>(width - label_width, 5);
  entry_width = std::max<int64_t>(std::min(entry_width, widest - label_width), 1);
  return {width, text_height, label_width, entry_width};
}

Size yesno_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                  int64_t screen_height) {
  if (width <= 0) {
    width = screen_width - 15;
    const int64_t length = static_cast<int64_t>(utf8_length(text));
    if (width > length + 5) width = length + 5;
  }
  width = at_most(width, max_grid_width(screen_width) - kScrollBar);
  if (height <= 0) height = 10;
  return {width, at_most(height - 6, max_grid_height(screen_height) - 1 - kButtonRows)};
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
