#include "bootapp/ui/snack_ui.h"

#include <newt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bootapp/ui/snack_internal.h"
#include "bootapp/ui/snack_widgets.h"
#include "bootapp/ui/ui_catalog.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/log_exception.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

using internal::cells;
using internal::log_failure;
using internal::text_or;

namespace {

constexpr const char* kTooSmall = "Display to small (at least 24 lines by 40 columns needed)";
// How often a running dialog wakes to draw queued box changes and resizes.
constexpr int kTimerMs = 200;

std::atomic<bool> g_resized{false};
std::atomic<bool> g_screen_open{false};
// The open screen, for scripts that ask for it by making a SnackScreen. Taken
// inside a UI's own lock (opening and closing the screen), never around it.
Mutex g_current_mutex;
SnackUI* g_current ZORV_GUARDED_BY(g_current_mutex) = nullptr;

// Only a flag: nothing else is safe in a signal handler.
extern "C" void on_window_size_change(int) { g_resized.store(true, std::memory_order_relaxed); }

}  // namespace

namespace internal {

int cells(int64_t v) {
  if (v < 0) return 0;
  if (v > 10000) return 10000;
  return static_cast<int>(v);
}

void log_failure(const char* what) {
  auto info = logging::failure_info(std::current_exception());
  logging::get_logger("zorv.general")
      .error("{} failed: {}: {}{}{}", what, info.kind, info.message, info.trace.empty() ? "" : "\n",
             info.trace);
}

std::string text_or(const OptionalText& given, const char* msgid) {
  return given ? *given : ui_gettext(msgid);
}

namespace {
// Guarded by the UI lock (newt's state is global).
bool g_help_pushed = false;
std::string g_help_line;
}  // namespace

void reset_help_lines() {
  g_help_pushed = false;
  g_help_line.clear();
}

const std::string& current_help_line() { return g_help_line; }

void push_help_line(const std::string& text) {
  // newt keeps 20 help lines and ignores pushes beyond them. newt holds only
  // the line shown; a dialog keeps the one it covers and shows it again when
  // it closes.
  if (g_help_pushed) newtPopHelpLine();
  g_help_pushed = true;
  g_help_line = text;
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  newtPushHelpLine(layout::fit_help_line(text, cols).c_str());
}

void open_window(newtGrid grid, const std::string& title) {
  int grid_width = 0, grid_height = 0;
  newtGridGetSize(grid, &grid_width, &grid_height);
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  auto place = layout::place_window(grid_width, grid_height, title, cols, rows);
  newtOpenWindow(cells(place.left), cells(place.top), static_cast<unsigned>(place.width),
                 static_cast<unsigned>(place.height), place.title.c_str());
  newtGridPlace(grid, cells(place.grid_left), 1);
}

}  // namespace internal

// ---- SnackUI ---------------------------------------------------------------

SnackUI::SnackUI() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) throw RuntimeError("No terminal to draw on");
  if (g_screen_open.exchange(true)) throw RuntimeError("A text screen is open already");
  std::lock_guard lock(mutex_);
  if (newtInit() != 0) {
    g_screen_open.store(false);
    throw RuntimeError("Failed to initialise the text screen");
  }
  newtCls();
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  width_ = cols;
  height_ = rows;
  if (width_ < 40 || height_ < 24) {
    newtFinished();
    g_screen_open.store(false);
    throw RuntimeError(kTooSmall);
  }
  open_ = true;
  {
    MutexLock current(g_current_mutex);
    g_current = this;
  }
  internal::reset_help_lines();
  internal::push_help_line("");
  struct sigaction action = {};
  action.sa_handler = on_window_size_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  newtRefresh();
}

SnackUI::~SnackUI() {
  try {
    exit();
  } catch (...) {
  }
}

std::shared_ptr<SnackUI> SnackUI::self() {
  return std::static_pointer_cast<SnackUI>(shared_from_this());
}

bool SnackUI::hasScreen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

size_t SnackUI::pending() const {
  MutexLock lock(pending_mutex_);
  return pending_.size();
}

void SnackUI::run_or_queue(std::function<void()> work) {
  {
    Hold hold(*this, std::try_to_lock);
    if (hold.held()) {
      work();
      return;
    }
    MutexLock lock(pending_mutex_);
    pending_.push_back(std::move(work));
  }
  // The holder may have checked the queue before the change arrived and let
  // go: whoever holds the lock after the change was queued drains it, and
  // when that is nobody, this thread does.
  while (pending() > 0 && mutex_.try_lock()) {
    tick_locked();
    mutex_.unlock();
  }
}

void SnackUI::drain_locked() {
  for (;;) {
    std::function<void()> work;
    {
      MutexLock lock(pending_mutex_);
      if (pending_.empty()) return;
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    // The thread that queued the change has gone on; its failure can only
    // be logged here.
    try {
      work();
    } catch (...) {
      log_failure("Queued box change");
    }
  }
}

void SnackUI::tick_locked() {
  drain_locked();
  if (open_ && g_resized.exchange(false)) {
    newtResizeScreen(1);
    newtRefresh();
  }
}

void SnackUI::refresh() {
  Hold hold(*this);
  if (open_) newtRefresh();
}

void SnackUI::exit() {
  Hold hold(*this);
  exit_locked();
}

void SnackUI::exit_locked() {
  if (!open_) return;
  open_ = false;
  {
    MutexLock current(g_current_mutex);
    if (g_current == this) g_current = nullptr;
  }
  for (const auto& w : windows_)
    if (w.box && w.box->window_) w.box->window_->open = false;
  windows_.clear();
  waiting_.clear();
  newtFinished();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(SIGWINCH, &action, nullptr);
  g_screen_open.store(false);
}

void SnackUI::drawRootText(int64_t x, int64_t y, const std::string& text) {
  Hold hold(*this);
  if (!open_) return;
  try {
    std::string masked = mask(text);
    newtDrawRootText(static_cast<int>(x), static_cast<int>(y), masked.c_str());
    newtRefresh();
  } catch (...) {
    exit_locked();
    log_failure("Drawing the root text");
    throw;
  }
}

bool SnackUI::dialog_open() const {
  for (const auto& w : windows_)
    if (w.dialog) return true;
  return false;
}

void SnackUI::remove_window_locked(size_t index) {
  if (index >= windows_.size()) return;
  // newt removes windows from the top only: take the ones above off and put
  // them back.
  std::vector<Window> above(windows_.begin() + index + 1, windows_.end());
  for (size_t i = 0; i <= above.size(); ++i) newtPopWindowNoRefresh();
  if (auto* box = windows_[index].box) box->window_->open = false;
  windows_.resize(index);
  for (const auto& other : above) {
    if (!other.box) continue;  // a left picture is not put back
    other.box->window_->open = false;
    other.box->open_window_locked();
  }
}

void SnackUI::repaint_from_locked(size_t index) {
  if (index >= windows_.size()) return;
  std::vector<Window> above(windows_.begin() + index + 1, windows_.end());
  for (size_t i = 0; i < above.size(); ++i) newtPopWindowNoRefresh();
  windows_.resize(index + 1);
  if (auto* box = windows_[index].box) box->paint_locked();
  for (const auto& other : above) {
    if (!other.box) continue;  // a left picture is not put back
    other.box->window_->open = false;
    other.box->open_window_locked();
  }
  newtRefresh();
}

void SnackUI::reconcile_locked() {
  if (!open_ || dialog_open()) return;
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].box && windows_[i].box->dirty_) {
      repaint_from_locked(i);
      break;
    }
  }
  for (size_t i = windows_.size(); i-- > 0;) {
    if (i < windows_.size() && (!windows_[i].box || !windows_[i].box->visible_))
      remove_window_locked(i);
  }
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto* box : waiting)
    if (box->visible_ && (!box->window_ || !box->window_->open)) box->open_window_locked();
  if (!windows_.empty() && windows_.back().box) windows_.back().box->draw_locked();
  newtRefresh();
}

void SnackUI::forget_box_locked(SnackMessageBox* box) {
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), box), waiting_.end());
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].box != box) continue;
    if (!open_) {
      windows_.erase(windows_.begin() + i);
    } else if (dialog_open()) {
      // Under a dialog the window stays as a picture until the dialog closes.
      windows_[i].box = nullptr;
    } else {
      remove_window_locked(i);
      if (!windows_.empty() && windows_.back().box) windows_.back().box->draw_locked();
      newtRefresh();
    }
    return;
  }
}

std::shared_ptr<SnackUI> ScriptScreen::current() {
  MutexLock lock(g_current_mutex);
  // Null while the last owner is destroying it (its exit waits for the lock).
  if (!g_current) return nullptr;
  return std::static_pointer_cast<SnackUI>(g_current->weak_from_this().lock());
}

// ---- Modal dialogs -----------------------------------------------------------

// A modal grid form: rows stacked in one column, run until OK, Cancel, F12
// or ESC. The lock is held by the caller for the whole dialog.
class Dialog {
 public:
  enum class Result { kAccept, kCancel };

  Dialog(SnackUI& ui, const std::string& title, int rows)
      : ui_(ui), title_(title), covered_help_(internal::current_help_line()) {
    grid_ = newtCreateGrid(1, rows);
    form_ = newtForm(nullptr, nullptr, 0);
  }
  ~Dialog() {
    close();
    newtFormDestroy(form_);
    newtGridFree(grid_, 1);
  }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  void add(newtComponent co, int row, int bottom_margin = 1) {
    newtGridSetField(grid_, 0, row, NEWT_GRID_COMPONENT, co, 0, 0, 0, bottom_margin, 0, 0);
  }
  void add_grid(newtGrid grid, int row, int bottom_margin = 1) {
    newtGridSetField(grid_, 0, row, NEWT_GRID_SUBGRID, grid, 0, 0, 0, bottom_margin, 0, 0);
  }
  // The button row: Cancel left, OK right, with the given inner margin.
  void add_buttons(int row, const std::string& cancel, const std::string& ok, int margin) {
    cancel_ = newtButton(-1, -1, cancel.c_str());
    ok_ = newtButton(-1, -1, ok.c_str());
    // Narrow screens get narrower gaps: the row stays on the screen.
    margin = static_cast<int>(layout::button_margin(
        margin, static_cast<int64_t>(utf8_length(cancel)), static_cast<int64_t>(utf8_length(ok)),
        layout::max_grid_width(ui_.width_)));
    newtGrid buttons = newtCreateGrid(2, 1);
    newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, cancel_, 0, 0, margin, 0, 0, 0);
    newtGridSetField(buttons, 1, 0, NEWT_GRID_COMPONENT, ok_, margin, 0, 0, 0, 0, 0);
    add_grid(buttons, row, 0);
    newtFormAddHotKey(form_, NEWT_KEY_ESCAPE);
  }
  void add_ok_button(int row, const std::string& ok) {
    ok_ = newtButton(-1, -1, ok.c_str());
    add(ok_, row, 0);
  }
  void open() {
    internal::open_window(grid_, title_);
    newtGridAddComponentsToForm(grid_, form_, 1);
    ui_.windows_.push_back({nullptr, true});
    open_ = true;
  }
  void draw() {
    newtDrawForm(form_);
    newtRefresh();
  }
  // Runs the form until it ends; the timer drains queued box changes.
  Result run(bool esc_cancels = true) {
    newtFormSetTimer(form_, kTimerMs);
    for (;;) {
      newtExitStruct es = {};
      newtFormRun(form_, &es);
      if (es.reason == newtExitStruct::NEWT_EXIT_TIMER) {
        ui_.tick_locked();
        continue;
      }
      if (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY) {
        if (es.u.key == NEWT_KEY_F12) {
          closed_by_ = "F12";
          return Result::kAccept;
        }
        if (es.u.key == NEWT_KEY_ESCAPE && esc_cancels) return Result::kCancel;
        continue;
      }
      if (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT) {
        if (es.u.co == ok_ && ok_) {
          closed_by_ = "OK";
          return Result::kAccept;
        }
        if (es.u.co == cancel_ && cancel_) return Result::kCancel;
        continue;
      }
      if (es.reason == newtExitStruct::NEWT_EXIT_ERROR)
        throw RuntimeError("The text screen failed to read a key");
    }
  }
  void close() {
    if (!open_) return;
    open_ = false;
    if (ui_.open_) {
      // A dialog is always the top window: nothing opens above it.
      newtPopWindow();
      internal::push_help_line(covered_help_);
      if (!ui_.windows_.empty() && ui_.windows_.back().dialog) ui_.windows_.pop_back();
      ui_.reconcile_locked();
    }
  }
  newtComponent form() const { return form_; }
  const std::string& closed_by() const { return closed_by_; }

  static std::string fmt_help(const std::string& pattern, const std::string& a,
                              const std::string& b = {}) {
    std::string out;
    int n = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
        out += n++ == 0 ? a : b;
        ++i;
      } else {
        out += pattern[i];
      }
    }
    return out;
  }

 private:
  SnackUI& ui_;
  std::string title_;
  newtGrid grid_ = nullptr;
  newtComponent form_ = nullptr;
  newtComponent ok_ = nullptr;
  newtComponent cancel_ = nullptr;
  bool open_ = false;
  std::string closed_by_;
  std::string covered_help_;
};

namespace {

// Lines a text takes in a text box of `width` columns, wrapped as newt wraps.
int64_t wrapped_lines(const std::string& text, int64_t width) {
  int shown_width = 0, shown_height = 0;
  char* flowed = newtReflowText(const_cast<char*>(text.c_str()), cells(width), 0, 0, &shown_width,
                                &shown_height);
  free(flowed);
  return shown_height;
}

newtComponent make_textbox(int64_t width, int64_t height, const std::string& text, bool scroll) {
  int flags = NEWT_FLAG_WRAP | (scroll ? NEWT_FLAG_SCROLL : 0);
  newtComponent tb = newtTextbox(-1, -1, cells(width), std::max(cells(height), 1), flags);
  newtTextboxSetText(tb, text.c_str());
  return tb;
}

// Runs `body` as one dialog operation: a failure closes the screen, is logged
// and goes on to the caller.
template <typename F>
auto guarded(SnackUI& ui, const char* what, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    log_failure(what);
    try {
      ui.exit();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

std::optional<std::string> SnackUI::text_window(const std::string& text, const std::string& title,
                                                const std::string& ok_label, int64_t width,
                                                int64_t height, int64_t seconds) {
  Hold hold(*this);
  if (!open_) return std::nullopt;
  return guarded(*this, "Showing a message", [&]() -> std::optional<std::string> {
    std::string masked = mask(text);
    auto size = layout::text_window(masked, width, height, width_, height_,
                                    [&](int64_t w) { return wrapped_lines(masked, w); });
    if (seconds > 0) {
      Dialog dialog(*this, title, 1);
      dialog.add(make_textbox(size.width, size.height, masked, true), 0, 0);
      dialog.open();
      dialog.draw();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      return std::nullopt;
    }
    Dialog dialog(*this, title, 2);
    dialog.add(make_textbox(size.width, size.height, masked, true), 0);
    dialog.add_ok_button(1, ok_label);
    internal::push_help_line(Dialog::fmt_help(
        ui_gettext("<F12> %s | <Space> select | <Up/Down> scroll text"), ok_label));
    dialog.open();
    dialog.run(false);
    return dialog.closed_by() == "F12" ? std::string("F12") : ok_label;
  });
}

std::optional<std::string> SnackUI::showError(const std::string& text, const OptionalText& title,
                                              const OptionalText& okLabel, int64_t width,
                                              int64_t height, int64_t seconds) {
  return text_window(text, text_or(title, "An error occurred"), text_or(okLabel, "OK"), width,
                     height, seconds);
}

std::optional<std::string> SnackUI::showMessage(const std::string& text, const OptionalText& title,
                                                const OptionalText& okLabel, int64_t width,
                                                int64_t height, int64_t seconds) {
  return text_window(text, text_or(title, "Message"), text_or(okLabel, "OK"), width, height,
                     seconds);
}

namespace {

// The help line of a dialog with buttons; the scroll hint only with a text.
void push_dialog_help(const std::string& cancel, const std::string& ok, bool has_text) {
  std::string help = Dialog::fmt_help(
      ui_gettext("<ESC> %s | <F12> %s | <Tab> move cursor | <Space> select"), cancel, ok);
  if (has_text) help += ui_gettext(" | <Up/Down> scroll text");
  internal::push_help_line(help);
}

std::string entry_text(const Value& entry, const char* key) {
  if (!entry.is_map()) return {};
  auto* v = entry.as_map().get(key);
  if (!v || v->is_null()) return {};
  if (v->is_list()) {
    std::string out;
    for (const auto& item : v->as_list()) {
      if (!out.empty()) out += ", ";
      out += forceUnicode(item);
    }
    return out;
  }
  return forceUnicode(*v);
}

bool entry_flag(const Value& entry, const char* key) {
  if (!entry.is_map()) return false;
  auto* v = entry.as_map().get(key);
  return v && forceBool(*v);
}

std::string entry_name(const Value& entry) {
  if (entry.is_map() && entry.as_map().contains("name")) return entry_text(entry, "name");
  return "???";
}

}  // namespace

std::optional<std::string> SnackUI::getValue(int64_t width, int64_t height,
                                             const OptionalText& title,
                                             const std::string& defaultValue, bool password,
                                             const std::string& text, const OptionalText& okLabel,
                                             const OptionalText& cancelLabel) {
  Hold hold(*this);
  if (!open_) return std::nullopt;
  const std::string ok = text_or(okLabel, "OK");
  const std::string cancel = text_or(cancelLabel, "Cancel");
  return guarded(*this, "Getting a value", [&]() -> std::optional<std::string> {
    std::string masked = mask(text);
    auto size = layout::value_dialog(masked, width, height, width_, height_);
    Dialog dialog(*this, text_or(title, "Please type text"), 3);
    if (!masked.empty()) dialog.add(make_textbox(size.width, size.height, masked, true), 0);
    const char* result = nullptr;
    int flags = NEWT_FLAG_SCROLL | (password ? NEWT_FLAG_PASSWORD : 0);
    newtComponent entry =
        newtEntry(-1, -1, defaultValue.c_str(), cells(size.width), &result, flags);
    dialog.add(entry, 1);
    dialog.add_buttons(2, cancel, ok, 10);
    push_dialog_help(cancel, ok, !masked.empty());
    dialog.open();
    if (dialog.run() == Dialog::Result::kCancel) return std::nullopt;
    return std::string(newtEntryGetValue(entry));
  });
}

std::optional<std::vector<std::string>> SnackUI::getSelection(
    const Value& entries, bool radio, int64_t width, int64_t height, const OptionalText& title,
    const std::string& text, const OptionalText& okLabel, const OptionalText& cancelLabel) {
  Value list = forceList(entries);
  Hold hold(*this);
  if (!open_) return std::nullopt;
  const std::string ok = text_or(okLabel, "OK");
  const std::string cancel = text_or(cancelLabel, "Cancel");
  return guarded(*this, "Getting a selection", [&]() -> std::optional<std::vector<std::string>> {
    const auto& items = list.as_list();
    std::vector<std::string> names;
    for (const auto& e : items) names.push_back(entry_name(e));
    std::string masked = mask(text);
    auto size = layout::selection_dialog(masked, items.size(), width, height, width_, height_);
    Dialog dialog(*this, text_or(title, "Please select"), 3);
    if (!masked.empty()) dialog.add(make_textbox(size.width, size.text_height, masked, true), 0);
    newtComponent box;
    if (radio) {
      box = newtListbox(-1, -1, cells(size.list_height), NEWT_FLAG_SCROLL);
      int current = -1;
      for (size_t i = 0; i < items.size(); ++i) {
        newtListboxAppendEntry(box, names[i].c_str(), reinterpret_cast<void*>(i + 1));
        if (current < 0 && entry_flag(items[i], "selected")) current = static_cast<int>(i);
      }
      if (current >= 0) newtListboxSetCurrent(box, current);
    } else {
      box = newtCheckboxTree(-1, -1, cells(size.list_height), NEWT_FLAG_SCROLL);
      for (size_t i = 0; i < items.size(); ++i) {
        int index[] = {NEWT_ARG_APPEND, NEWT_ARG_LAST};
        newtCheckboxTreeAddArray(box, names[i].c_str(), reinterpret_cast<void*>(i + 1),
                                 entry_flag(items[i], "selected") ? NEWT_FLAG_SELECTED : 0, index);
      }
    }
    // The list takes the width of its longest entry; a longer one than the
    // dialog's width is shown cut (and scrolls sideways in the tree).
    int64_t longest = 0;
    for (const auto& name : names)
      longest = std::max<int64_t>(longest, static_cast<int64_t>(utf8_length(name)));
    if (radio && longest + 2 > size.width)
      newtListboxSetWidth(box, cells(size.width));
    else if (!radio && longest + 6 > size.width)
      newtCheckboxTreeSetWidth(box, cells(size.width));
    dialog.add(box, 1);
    dialog.add_buttons(2, cancel, ok, 10);
    push_dialog_help(cancel, ok, !masked.empty());
    dialog.open();
    if (dialog.run() == Dialog::Result::kCancel) return std::nullopt;
    std::vector<std::string> chosen;
    if (radio) {
      auto key = reinterpret_cast<uintptr_t>(newtListboxGetCurrent(box));
      if (key >= 1 && key <= names.size()) chosen.push_back(names[key - 1]);
    } else {
      int count = 0;
      const void** selected = newtCheckboxTreeGetSelection(box, &count);
      std::vector<bool> ticked(names.size(), false);
      for (int i = 0; i < count; ++i) {
        auto key = reinterpret_cast<uintptr_t>(selected[i]);
        if (key >= 1 && key <= names.size()) ticked[key - 1] = true;
      }
      free(selected);
      for (size_t i = 0; i < names.size(); ++i)
        if (ticked[i]) chosen.push_back(names[i]);
    }
    return chosen;
  });
}

std::optional<Value> SnackUI::getValues(const Value& entries, int64_t width, int64_t height,
                                        const OptionalText& title, const std::string& text,
                                        const OptionalText& okLabel,
                                        const OptionalText& cancelLabel) {
  Value list = forceList(entries);
  Hold hold(*this);
  if (!open_) return std::nullopt;
  const std::string ok = text_or(okLabel, "OK");
  const std::string cancel = text_or(cancelLabel, "Cancel");
  return guarded(*this, "Getting values", [&]() -> std::optional<Value> {
    auto& items = list.as_list();
    std::vector<std::string> names;
    for (const auto& e : items) names.push_back(entry_name(e));
    std::string masked = mask(text);
    auto size = layout::values_dialog(masked, names, width, height, width_, height_);
    Dialog dialog(*this, text_or(title, "Please fill in"), 3);
    if (!masked.empty() && size.text_height > 0)
      dialog.add(make_textbox(size.width, size.text_height, masked, true), 0);
    newtGrid grid = newtCreateGrid(2, std::max<int>(static_cast<int>(items.size()), 1));
    std::vector<newtComponent> fields;
    for (size_t i = 0; i < items.size(); ++i) {
      std::string label_text = layout::cut_text(names[i], size.label_width);
      newtComponent label = newtLabel(-1, -1, label_text.c_str());
      newtGridSetField(grid, 0, static_cast<int>(i), NEWT_GRID_COMPONENT, label, 2, 0, 1, 0,
                       NEWT_ANCHOR_LEFT, 0);
      int flags = NEWT_FLAG_SCROLL;
      if (entry_flag(items[i], "hidden")) flags |= NEWT_FLAG_HIDDEN;
      if (entry_flag(items[i], "password")) flags |= NEWT_FLAG_PASSWORD;
      std::string value = entry_text(items[i], "value");
      newtComponent field =
          newtEntry(-1, -1, value.c_str(), cells(size.entry_width), nullptr, flags);
      newtGridSetField(grid, 1, static_cast<int>(i), NEWT_GRID_COMPONENT, field, 1, 0, 2, 0,
                       NEWT_ANCHOR_RIGHT, 0);
      fields.push_back(field);
    }
    dialog.add_grid(grid, 1);
    dialog.add_buttons(2, cancel, ok, 10);
    push_dialog_help(cancel, ok, !masked.empty());
    dialog.open();
    if (dialog.run() == Dialog::Result::kCancel) return std::nullopt;
    for (size_t i = 0; i < items.size(); ++i) {
      std::string typed = newtEntryGetValue(fields[i]);
      Value value = entry_flag(items[i], "multivalue") ? layout::multivalue(typed) : Value(typed);
      if (!items[i].is_map()) items[i] = Value::map();
      items[i].as_map().set("value", std::move(value));
    }
    return list;
  });
}

bool SnackUI::yesno(const std::string& text, const OptionalText& title, const OptionalText& okLabel,
                    const OptionalText& cancelLabel, int64_t width, int64_t height) {
  Hold hold(*this);
  // After the screen closed (exit, or a failure) nothing is confirmed.
  if (!open_) return false;
  const std::string ok = text_or(okLabel, "OK");
  const std::string cancel = text_or(cancelLabel, "Cancel");
  return guarded(*this, "Asking a question", [&]() -> bool {
    std::string masked = mask(text);
    auto size = layout::yesno_dialog(masked, width, height, width_, height_);
    Dialog dialog(*this, text_or(title, "Question"), 2);
    dialog.add(make_textbox(size.width, size.height, masked, true), 0);
    dialog.add_buttons(1, cancel, ok, 5);
    push_dialog_help(cancel, ok, !masked.empty());
    dialog.open();
    return dialog.run() == Dialog::Result::kAccept;
  });
}

// ---- Box creation ----------------------------------------------------------

template <typename Box>
std::shared_ptr<Box> SnackUI::make_box(int64_t width, int64_t height, const std::string& title,
                                       const std::string& text, const int64_t* total) {
  auto ui = self();
  if constexpr (std::is_constructible_v<Box, const std::shared_ptr<SnackUI>&, int64_t, int64_t,
                                        int64_t, const std::string&, const std::string&>) {
    return std::make_shared<Box>(ui, width, height, *total, title, text);
  } else {
    return std::make_shared<Box>(ui, width, height, title, text);
  }
}

std::shared_ptr<ProgressBox> SnackUI::createProgressBox(int64_t width, int64_t height,
                                                        int64_t total, const OptionalText& title,
                                                        const std::string& text) {
  return guarded(*this, "Creating a progress box", [&] {
    return make_box<SnackProgressBox>(width, height, text_or(title, "Progress"), text, &total);
  });
}

std::shared_ptr<ProgressBox> SnackUI::createCopyProgressBox(int64_t width, int64_t height,
                                                            int64_t total,
                                                            const OptionalText& title,
                                                            const std::string& text) {
  return guarded(*this, "Creating a progress box", [&] {
    return make_box<SnackCopyProgressBox>(width, height, text_or(title, "Copy progress"), text,
                                          &total);
  });
}

std::shared_ptr<DualProgressBox> SnackUI::createDualProgressBox(int64_t width, int64_t height,
                                                                int64_t total,
                                                                const OptionalText& title,
                                                                const std::string& text) {
  return guarded(*this, "Creating a progress box", [&] {
    return make_box<SnackDualProgressBox>(width, height, text_or(title, "Progress"), text, &total);
  });
}

std::shared_ptr<DualProgressBox> SnackUI::createCopyDualProgressBox(int64_t width, int64_t height,
                                                                    int64_t total,
                                                                    const OptionalText& title,
                                                                    const std::string& text) {
  return guarded(*this, "Creating a progress box", [&] {
    return make_box<SnackCopyDualProgressBox>(width, height, text_or(title, "Copy progress"), text,
                                              &total);
  });
}

std::shared_ptr<MessageBox> SnackUI::createMessageBox(int64_t width, int64_t height,
                                                      const OptionalText& title,
                                                      const std::string& text) {
  auto box = make_box<SnackMessageBox>(width, height, text_or(title, "Text"), text, nullptr);
  MutexLock lock(box_mutex_);
  message_box_ = box;
  return box;
}

// Takes no UI lock: the hook of a bus worker gets the box and adds its line
// while a dialog runs.
std::shared_ptr<MessageBox> SnackUI::getMessageBox() {
  {
    MutexLock lock(box_mutex_);
    if (message_box_) return message_box_;
  }
  return createMessageBox();
}

}  // namespace zorv::bootapp
