// The size and text rules of the text UI as pure functions, so that they are
// tested without a screen. Sizes are in character cells; text lengths count
// code points. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv::bootapp::layout {

// Lines of a text as the dialogs count them: line feeds + 1.
int64_t line_count(std::string_view text);

// What a message window holds after setText(text) with `text_height` lines:
// lines with carriage returns reduced to their last non-empty piece and one
// carriage return, and only the last `text_height` lines kept when the text
// is longer (otherwise the text unchanged).
std::string box_text(std::string_view text, int64_t text_height);

// Width and height of the text box of showError/showMessage.
struct Size {
  int64_t width;
  int64_t height;
  bool operator==(const Size&) const = default;
};
// `shown_lines(width)` counts the lines the text takes in a box of that
// width (wrapped); the height follows them, as far as the screen allows (the
// box scrolls the rest).
Size text_window(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                 int64_t screen_height, const std::function<int64_t(int64_t)>& shown_lines);

// Each dialog's sizes keep its window on the screen (place_window) whatever
// the caller asked for; texts and lists that do not fit scroll.
// getValue: width and the text box height (0 without a text).
Size value_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                  int64_t screen_height);

// getSelection: the dialog width, the list height and the text height.
struct SelectionLayout {
  int64_t width;
  int64_t list_height;
  int64_t text_height;
  bool operator==(const SelectionLayout&) const = default;
};
SelectionLayout selection_dialog(std::string_view text, size_t entries, int64_t width,
                                 int64_t height, int64_t screen_width, int64_t screen_height);

// getValues: the dialog width, the text height (0: no text box), the label
// and the entry widths.
struct ValuesLayout {
  int64_t width;
  int64_t text_height;
  int64_t label_width;
  int64_t entry_width;
  bool operator==(const ValuesLayout&) const = default;
};
ValuesLayout values_dialog(std::string_view text, const std::vector<std::string>& names,
                           int64_t width, int64_t height, int64_t screen_width,
                           int64_t screen_height);

// yesno: the text box size.
Size yesno_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width,
                  int64_t screen_height);

// Where windows go. Row 1 holds the first root-text line and the last row
// the help line; a window, with its border and shadow, stays between them.
// newt puts a grid's window one cell inside its border, and the border and
// the shadow take one more cell each.
// The largest grid a window can hold on the screen.
int64_t max_grid_width(int64_t screen_width);
int64_t max_grid_height(int64_t screen_height);
// A window around a grid of the given size: its inner size, its top left
// cell (inside the border), the title as it fits on the window and the
// column of the grid in the window (a wider title centres the grid).
struct Placement {
  int64_t left;
  int64_t top;
  int64_t width;
  int64_t height;
  std::string title;
  int64_t grid_left;
  bool operator==(const Placement&) const = default;
};
Placement place_window(int64_t grid_width, int64_t grid_height, std::string_view title,
                       int64_t screen_width, int64_t screen_height);

// The help line as it fits on `screen_width` columns: whole items ("|"
// separated) are dropped from the right until it does, and a single item
// that is still too long is cut.
std::string fit_help_line(std::string_view line, int64_t screen_width);

// The inner margin of each of two buttons of the given widths beside each
// other: `wanted`, or less so that the row fits in `available` columns.
int64_t button_margin(int64_t wanted, int64_t left_width, int64_t right_width, int64_t available);

// A text cut to `columns` code points, the last one "~" when cut.
std::string cut_text(std::string_view text, int64_t columns);

// A typed value of a multivalue entry: with a "," the list of the stripped
// parts, otherwise the text itself.
Value multivalue(const std::string& typed);

// The line a copy box adds: "[MM:SS ETA] message\n".
std::string eta_line(int64_t seconds_left, std::string_view message);

// A scale of a progress window: its total, the last state and the factor
// that the subject's end sets.
struct Scale {
  int64_t total = 100;
  int64_t state = -1;
  double factor = 1;
  // The value shown for the remembered state.
  long long shown() const;
  // endChanged: returns whether the state is to be reset to 0.
  bool set_end(int64_t end);
};

}  // namespace zorv::bootapp::layout
