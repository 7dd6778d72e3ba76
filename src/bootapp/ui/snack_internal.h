// Pieces of the newt UI shared by its screen and dialog code (snack_ui.cc)
// and its boxes (snack_boxes.cc). Private to src/bootapp/ui.
#pragma once

#include <newt.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bootapp/ui/snack_ui.h"

namespace zorv::bootapp {

namespace internal {

// The newt objects of a box window: a grid form of one column holding the
// text box and the scales.
struct BoxWindow {
  newtGrid grid = nullptr;
  newtComponent form = nullptr;
  newtComponent textbox = nullptr;
  std::vector<newtComponent> scales;
  bool open = false;
  // What newt was last given.
  std::string shown_text;
  ~BoxWindow() {
    if (form) newtFormDestroy(form);
    if (grid) newtGridFree(grid, 1);
  }
};

// A size for newt: negative sizes become 0, huge ones are capped.
int cells(int64_t v);
// Logs the failure being handled (inside a catch block) at error level with
// its trace, as "<what> failed: <kind>: <message>"; the caller rethrows it.
void log_failure(const char* what);
// Shows `text` as the help line (the lock is held); reset_help_lines when a
// screen opens.
void push_help_line(const std::string& text);
void reset_help_lines();
// The help line shown (as given, before it was fitted to the screen).
const std::string& current_help_line();
// Opens the window of `grid` where windows go (layout::place_window) and
// places the grid in it.
void open_window(newtGrid grid, const std::string& title);
// The caller's text, or the translated default.
std::string text_or(const OptionalText& given, const char* msgid);

}  // namespace internal

// The UI lock. Leaving it drains what other threads queued meanwhile, so no
// change waits longer than the holder's own work.
class SnackUI::Hold {
 public:
  explicit Hold(SnackUI& ui) : ui_(ui) {
    ui_.mutex_.lock();
    ui_.tick_locked();
  }
  Hold(SnackUI& ui, std::try_to_lock_t) : ui_(ui), held_(ui_.mutex_.try_lock()) {
    if (held_) ui_.tick_locked();
  }
  ~Hold() {
    if (!held_) return;
    ui_.mutex_.unlock();
    // A change queued after the last drain: whoever gets the lock draws it.
    while (ui_.pending() > 0 && ui_.mutex_.try_lock()) {
      ui_.tick_locked();
      ui_.mutex_.unlock();
    }
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool held() const { return held_; }

 private:
  SnackUI& ui_;
  bool held_ = true;
};

}  // namespace zorv::bootapp
