// The size and text rules of the text UI as pure functions, so that they are
// tested without a screen. Sizes are in character cells; text lengths count
// code points. Safe from any thread.
#pragma once

#include <cstdint>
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
Size text_window(std::string_view text, int64_t width, int64_t height, int64_t screen_width);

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
Size yesno_dialog(std::string_view text, int64_t width, int64_t height, int64_t screen_width);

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
