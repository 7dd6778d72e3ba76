#include "bootapp/ui/snack_widgets.h"

#include <newt.h>

#include <atomic>
#include <cstdlib>

#include "bootapp/ui/snack_internal.h"
#include "foundation/errors.h"

namespace zorv::bootapp {

namespace internal {

// A newt form and the components it frees when it goes.
struct ScriptFormObjects {
  std::shared_ptr<SnackUI> ui;
  newtComponent form = nullptr;
  std::vector<std::pair<newtComponent, uint64_t>> ids;
  ~ScriptFormObjects() {
    SnackUI::Hold hold(*ui);
    newtFormDestroy(form);
  }
};

}  // namespace internal

namespace {

// How often a running form wakes to draw queued box changes and resizes.
constexpr int kTimerMs = 200;

std::atomic<uint64_t> g_next_id{1};

using Kind = ScriptComponent::Kind;

void* key_ptr(intptr_t key) { return reinterpret_cast<void*>(key); }
intptr_t ptr_key(const void* p) { return reinterpret_cast<intptr_t>(p); }

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kButton:
      return "button";
    case Kind::kLabel:
      return "label";
    case Kind::kTextbox:
      return "text box";
    case Kind::kEntry:
      return "entry";
    case Kind::kListbox:
      return "list box";
    case Kind::kCheckboxTree:
      return "checkbox tree";
    case Kind::kScale:
      return "scale";
  }
  return "component";
}

}  // namespace

// ---- Components --------------------------------------------------------------

ScriptComponent::ScriptComponent(std::shared_ptr<SnackUI> ui, Kind kind, newtComponent co)
    : ui_(std::move(ui)), kind_(kind), id_(g_next_id.fetch_add(1)), co_(co) {}

ScriptComponent::~ScriptComponent() {
  if (owner_) return;  // its form frees it
  SnackUI::Hold hold(*ui_);
  newtComponentDestroy(co_);
}

newtComponent ScriptComponent::live(Kind want) const {
  if (kind_ != want && !(want == Kind::kLabel && kind_ == Kind::kTextbox))
    throw TypeError(std::string("Not a ") + kind_name(want));
  return co_;
}

template <typename Make>
std::shared_ptr<ScriptComponent> ScriptComponent::make(const std::shared_ptr<SnackUI>& ui,
                                                       Make&& create) {
  if (!ui) throw RuntimeError("No text screen is open");
  SnackUI::Hold hold(*ui);
  return create();
}

std::shared_ptr<ScriptComponent> ScriptComponent::button(const std::shared_ptr<SnackUI>& ui,
                                                         const std::string& text) {
  return make(ui, [&] {
    return std::shared_ptr<ScriptComponent>(
        new ScriptComponent(ui, Kind::kButton, newtButton(-1, -1, text.c_str())));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::label(const std::shared_ptr<SnackUI>& ui,
                                                        const std::string& text) {
  return make(ui, [&] {
    return std::shared_ptr<ScriptComponent>(
        new ScriptComponent(ui, Kind::kLabel, newtLabel(-1, -1, text.c_str())));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::textbox(const std::shared_ptr<SnackUI>& ui,
                                                          int width, int height,
                                                          const std::string& text, bool scroll,
                                                          bool wrap) {
  return make(ui, [&] {
    int flags = (scroll ? NEWT_FLAG_SCROLL : 0) | (wrap ? NEWT_FLAG_WRAP : 0);
    newtComponent co = newtTextbox(-1, -1, internal::cells(width), internal::cells(height), flags);
    newtTextboxSetText(co, text.c_str());
    return std::shared_ptr<ScriptComponent>(new ScriptComponent(ui, Kind::kTextbox, co));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::entry(const std::shared_ptr<SnackUI>& ui,
                                                        int width, const std::string& text,
                                                        bool hidden, bool password, bool scroll,
                                                        bool returnExit) {
  return make(ui, [&] {
    int flags = (hidden ? NEWT_FLAG_HIDDEN : 0) | (password ? NEWT_FLAG_PASSWORD : 0) |
                (scroll ? NEWT_FLAG_SCROLL : 0) | (returnExit ? NEWT_FLAG_RETURNEXIT : 0);
    newtComponent co = newtEntry(-1, -1, text.c_str(), internal::cells(width), nullptr, flags);
    return std::shared_ptr<ScriptComponent>(new ScriptComponent(ui, Kind::kEntry, co));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::listbox(const std::shared_ptr<SnackUI>& ui,
                                                          int height, bool scroll, bool returnExit,
                                                          bool showCursor, bool multiple,
                                                          bool border) {
  return make(ui, [&] {
    int flags = (scroll ? NEWT_FLAG_SCROLL : 0) | (returnExit ? NEWT_FLAG_RETURNEXIT : 0) |
                (showCursor ? NEWT_FLAG_SHOWCURSOR : 0) | (multiple ? NEWT_FLAG_MULTIPLE : 0) |
                (border ? NEWT_FLAG_BORDER : 0);
    newtComponent co = newtListbox(-1, -1, internal::cells(height), flags);
    return std::shared_ptr<ScriptComponent>(new ScriptComponent(ui, Kind::kListbox, co));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::checkboxTree(const std::shared_ptr<SnackUI>& ui,
                                                               int height, bool scroll,
                                                               bool hideBox, bool unselectable) {
  return make(ui, [&] {
    int flags = (scroll ? NEWT_FLAG_SCROLL : 0) | (hideBox ? NEWT_CHECKBOXTREE_HIDE_BOX : 0) |
                (unselectable ? NEWT_CHECKBOXTREE_UNSELECTABLE : 0);
    newtComponent co = newtCheckboxTree(-1, -1, internal::cells(height), flags);
    return std::shared_ptr<ScriptComponent>(new ScriptComponent(ui, Kind::kCheckboxTree, co));
  });
}

std::shared_ptr<ScriptComponent> ScriptComponent::scale(const std::shared_ptr<SnackUI>& ui,
                                                        int width, int64_t total) {
  return make(ui, [&] {
    newtComponent co = newtScale(-1, -1, internal::cells(width), total);
    return std::shared_ptr<ScriptComponent>(new ScriptComponent(ui, Kind::kScale, co));
  });
}

void ScriptComponent::setText(const std::string& text) {
  SnackUI::Hold hold(*ui_);
  if (kind_ == Kind::kTextbox)
    newtTextboxSetText(live(Kind::kTextbox), text.c_str());
  else
    newtLabelSetText(live(Kind::kLabel), text.c_str());
}

void ScriptComponent::setHeight(int height) {
  SnackUI::Hold hold(*ui_);
  newtTextboxSetHeight(live(Kind::kTextbox), internal::cells(height));
}

std::string ScriptComponent::entryValue() const {
  SnackUI::Hold hold(*ui_);
  const char* v = newtEntryGetValue(live(Kind::kEntry));
  return v ? v : "";
}

void ScriptComponent::entrySet(const std::string& text, bool cursorAtEnd) {
  SnackUI::Hold hold(*ui_);
  newtEntrySet(live(Kind::kEntry), text.c_str(), cursorAtEnd ? 1 : 0);
}

void ScriptComponent::entrySetFlags(int flags, int sense) {
  if (sense < 0 || sense > 2) throw ValueError("Invalid flag sense");
  SnackUI::Hold hold(*ui_);
  newtEntrySetFlags(live(Kind::kEntry), flags, static_cast<newtFlagsSense>(sense));
}

void ScriptComponent::listboxAppend(const std::string& text, intptr_t key) {
  SnackUI::Hold hold(*ui_);
  newtListboxAppendEntry(live(Kind::kListbox), text.c_str(), key_ptr(key));
}

void ScriptComponent::listboxInsert(const std::string& text, intptr_t key, intptr_t after) {
  SnackUI::Hold hold(*ui_);
  newtListboxInsertEntry(live(Kind::kListbox), text.c_str(), key_ptr(key), key_ptr(after));
}

void ScriptComponent::listboxDelete(intptr_t key) {
  SnackUI::Hold hold(*ui_);
  newtListboxDeleteEntry(live(Kind::kListbox), key_ptr(key));
}

void ScriptComponent::listboxReplace(const std::string& text, intptr_t key) {
  SnackUI::Hold hold(*ui_);
  newtComponent co = live(Kind::kListbox);
  for (int i = 0, n = newtListboxItemCount(co); i < n; ++i) {
    void* data = nullptr;
    newtListboxGetEntry(co, i, nullptr, &data);
    if (ptr_key(data) == key) {
      newtListboxSetEntry(co, i, text.c_str());
      return;
    }
  }
}

void ScriptComponent::listboxSetCurrent(intptr_t key) {
  SnackUI::Hold hold(*ui_);
  newtListboxSetCurrentByKey(live(Kind::kListbox), key_ptr(key));
}

void ScriptComponent::listboxSetWidth(int width) {
  SnackUI::Hold hold(*ui_);
  newtListboxSetWidth(live(Kind::kListbox), internal::cells(width));
}

void ScriptComponent::listboxClear() {
  SnackUI::Hold hold(*ui_);
  newtListboxClear(live(Kind::kListbox));
}

intptr_t ScriptComponent::listboxCurrent() const {
  SnackUI::Hold hold(*ui_);
  return ptr_key(newtListboxGetCurrent(live(Kind::kListbox)));
}

namespace {

template <typename T>
std::vector<intptr_t> take_keys(T** keys, int count) {
  std::vector<intptr_t> out;
  for (int i = 0; keys && i < count; ++i) out.push_back(ptr_key(keys[i]));
  free(keys);
  return out;
}

}  // namespace

std::vector<intptr_t> ScriptComponent::listboxSelection() const {
  SnackUI::Hold hold(*ui_);
  int count = 0;
  void** keys = newtListboxGetSelection(live(Kind::kListbox), &count);
  return take_keys(keys, count);
}

void ScriptComponent::treeAdd(const std::string& text, intptr_t key, bool selected,
                              const std::vector<int>& path) {
  SnackUI::Hold hold(*ui_);
  std::vector<int> indexes = path;
  if (indexes.empty()) indexes.push_back(NEWT_ARG_APPEND);
  indexes.push_back(NEWT_ARG_LAST);
  if (newtCheckboxTreeAddArray(live(Kind::kCheckboxTree), text.c_str(), key_ptr(key),
                               selected ? NEWT_FLAG_SELECTED : 0, indexes.data()) != 0)
    throw ValueError("No branch at that place in the tree");
}

intptr_t ScriptComponent::treeCurrent() const {
  SnackUI::Hold hold(*ui_);
  return ptr_key(newtCheckboxTreeGetCurrent(live(Kind::kCheckboxTree)));
}

std::vector<intptr_t> ScriptComponent::treeSelection() const {
  SnackUI::Hold hold(*ui_);
  int count = 0;
  const void** keys = newtCheckboxTreeGetSelection(live(Kind::kCheckboxTree), &count);
  return take_keys(keys, count);
}

std::pair<bool, bool> ScriptComponent::treeEntryValue(intptr_t key) const {
  SnackUI::Hold hold(*ui_);
  char v = newtCheckboxTreeGetEntryValue(live(Kind::kCheckboxTree), key_ptr(key));
  switch (v) {
    case NEWT_CHECKBOXTREE_EXPANDED:
      return {true, true};
    case NEWT_CHECKBOXTREE_COLLAPSED:
      return {true, false};
    case NEWT_CHECKBOXTREE_SELECTED:
      return {false, true};
    case NEWT_CHECKBOXTREE_UNSELECTED:
      return {false, false};
    case -1:
      throw KeyError(std::to_string(key));
    default:
      return {false, true};  // a custom state character counts as ticked
  }
}

void ScriptComponent::treeSetEntryValue(intptr_t key, bool selected) {
  SnackUI::Hold hold(*ui_);
  newtCheckboxTreeSetEntryValue(
      live(Kind::kCheckboxTree), key_ptr(key),
      selected ? NEWT_CHECKBOXTREE_SELECTED : NEWT_CHECKBOXTREE_UNSELECTED);
}

void ScriptComponent::treeSetCurrent(intptr_t key) {
  SnackUI::Hold hold(*ui_);
  newtCheckboxTreeSetCurrent(live(Kind::kCheckboxTree), key_ptr(key));
}

void ScriptComponent::treeSetWidth(int width) {
  SnackUI::Hold hold(*ui_);
  newtCheckboxTreeSetWidth(live(Kind::kCheckboxTree), internal::cells(width));
}

void ScriptComponent::scaleSet(int64_t amount) {
  SnackUI::Hold hold(*ui_);
  newtScaleSet(live(Kind::kScale), amount < 0 ? 0 : static_cast<unsigned long long>(amount));
}

// ---- Grids -------------------------------------------------------------------

ScriptGrid::ScriptGrid(const std::shared_ptr<SnackUI>& ui, int cols, int rows)
    : ui_(ui), cols_(cols), rows_(rows) {
  if (!ui_) throw RuntimeError("No text screen is open");
  if (cols < 1 || rows < 1 || cols > 1000 || rows > 1000)
    throw ValueError("A grid needs 1 to 1000 columns and rows");
  SnackUI::Hold hold(*ui_);
  grid_ = newtCreateGrid(cols, rows);
  cells_.resize(static_cast<size_t>(cols) * rows);
}

ScriptGrid::~ScriptGrid() {
  SnackUI::Hold hold(*ui_);
  // Subgrids are objects of their own and free themselves.
  newtGridFree(grid_, 0);
}

void ScriptGrid::setField(int col, int row, const std::shared_ptr<ScriptComponent>& what,
                          const Padding& padding, int anchor, int grow) {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
    throw ValueError("Grid cell out of range");
  SnackUI::Hold hold(*ui_);
  newtGridSetField(grid_, col, row, NEWT_GRID_COMPONENT, what->co_, padding.left, padding.top,
                   padding.right, padding.bottom, anchor, grow);
  members_.push_back(what);
  cells_[static_cast<size_t>(row) * cols_ + col] = {what, nullptr};
}

void ScriptGrid::setField(int col, int row, const std::shared_ptr<ScriptGrid>& what,
                          const Padding& padding, int anchor, int grow) {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
    throw ValueError("Grid cell out of range");
  if (what.get() == this) throw ValueError("A grid cannot hold itself");
  SnackUI::Hold hold(*ui_);
  newtGridSetField(grid_, col, row, NEWT_GRID_SUBGRID, what->grid_, padding.left, padding.top,
                   padding.right, padding.bottom, anchor, grow);
  subgrids_.push_back(what);
  cells_[static_cast<size_t>(row) * cols_ + col] = {nullptr, what};
}

void ScriptGrid::place(int left, int top) {
  SnackUI::Hold hold(*ui_);
  newtGridPlace(grid_, left, top);
}

std::vector<std::shared_ptr<ScriptComponent>> ScriptGrid::components() const {
  std::vector<std::shared_ptr<ScriptComponent>> out;
  // newt walks the grid column by column within each row.
  for (const auto& [component, grid] : cells_) {
    if (component) out.push_back(component);
    if (grid) {
      auto inner = grid->components();
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  return out;
}

// ---- Forms -------------------------------------------------------------------

ScriptForm::ScriptForm(const std::shared_ptr<SnackUI>& ui)
    : ui_(ui), objects_(std::make_shared<internal::ScriptFormObjects>()) {
  if (!ui_) throw RuntimeError("No text screen is open");
  SnackUI::Hold hold(*ui_);
  objects_->ui = ui_;
  objects_->form = newtForm(nullptr, nullptr, 0);
}

ScriptForm::~ScriptForm() = default;

void ScriptForm::add(const std::shared_ptr<ScriptComponent>& component) {
  SnackUI::Hold hold(*ui_);
  if (component->owner_ == objects_) return;
  // newt frees a component with each form holding it: one form only.
  if (component->owner_) throw RuntimeError("The component belongs to another form");
  newtFormAddComponent(objects_->form, component->co_);
  component->owner_ = objects_;
  objects_->ids.emplace_back(component->co_, component->id_);
}

void ScriptForm::addHotKey(int key) {
  SnackUI::Hold hold(*ui_);
  newtFormAddHotKey(objects_->form, key);
}

void ScriptForm::setTimer(int milliseconds) { timer_ms_ = milliseconds < 0 ? 0 : milliseconds; }

void ScriptForm::setCurrent(const std::shared_ptr<ScriptComponent>& component) {
  SnackUI::Hold hold(*ui_);
  if (component->owner_ != objects_) throw ValueError("The component is not in this form");
  newtFormSetCurrent(objects_->form, component->co_);
}

void ScriptForm::draw() {
  SnackUI::Hold hold(*ui_);
  if (!ui_->open_) throw RuntimeError("The text screen is closed");
  newtDrawForm(objects_->form);
}

ScriptForm::Result ScriptForm::run() {
  SnackUI::Hold hold(*ui_);
  newtComponent form = objects_->form;
  for (;;) {
    if (!ui_->open_) throw RuntimeError("The text screen is closed");
    newtFormSetTimer(form, timer_ms_ > 0 ? timer_ms_ : kTimerMs);
    newtExitStruct es = {};
    newtFormRun(form, &es);
    switch (es.reason) {
      case newtExitStruct::NEWT_EXIT_TIMER:
        ui_->tick_locked();
        if (timer_ms_ > 0) return {Exit::kTimer, 0, 0};
        continue;
      case newtExitStruct::NEWT_EXIT_HOTKEY:
        return {Exit::kHotKey, 0, es.u.key};
      case newtExitStruct::NEWT_EXIT_COMPONENT:
        for (const auto& [co, id] : objects_->ids)
          if (co == es.u.co) return {Exit::kComponent, id, 0};
        continue;
      case newtExitStruct::NEWT_EXIT_ERROR:
        throw RuntimeError("The text screen failed to read a key");
      default:
        continue;
    }
  }
}

// ---- Screen ------------------------------------------------------------------

void ScriptScreen::gridWrappedWindow(SnackUI& ui, ScriptGrid& grid, const std::string& title,
                                     std::optional<std::pair<int, int>> at) {
  SnackUI::Hold hold(ui);
  if (!ui.open_) throw RuntimeError("The text screen is closed");
  std::string t = title;
  if (at)
    newtGridWrappedWindowAt(grid.grid_, t.data(), at->first, at->second);
  else
    newtGridWrappedWindow(grid.grid_, t.data());
  ui.windows_.push_back({nullptr, true});
}

void ScriptScreen::openWindow(SnackUI& ui, int left, int top, int width, int height,
                              const std::optional<std::string>& title) {
  SnackUI::Hold hold(ui);
  if (!ui.open_) throw RuntimeError("The text screen is closed");
  newtOpenWindow(left, top, internal::cells(width), internal::cells(height),
                 title ? title->c_str() : nullptr);
  ui.windows_.push_back({nullptr, true});
}

void ScriptScreen::centeredWindow(SnackUI& ui, int width, int height, const std::string& title) {
  SnackUI::Hold hold(ui);
  if (!ui.open_) throw RuntimeError("The text screen is closed");
  newtCenteredWindow(internal::cells(width), internal::cells(height), title.c_str());
  ui.windows_.push_back({nullptr, true});
}

void ScriptScreen::popWindow(SnackUI& ui, bool refresh) {
  SnackUI::Hold hold(ui);
  // Only the script's own windows: the flow's boxes keep theirs.
  if (!ui.open_ || ui.windows_.empty() || !ui.windows_.back().dialog) return;
  if (refresh)
    newtPopWindow();
  else
    newtPopWindowNoRefresh();
  ui.windows_.pop_back();
  ui.reconcile_locked();
}

void ScriptScreen::closeScriptWindows(SnackUI& ui) {
  SnackUI::Hold hold(ui);
  if (!ui.open_ || ui.windows_.empty() || !ui.windows_.back().dialog) return;
  // The UI's own dialogs never outlive their call, so these are the script's.
  while (!ui.windows_.empty() && ui.windows_.back().dialog) {
    newtPopWindowNoRefresh();
    ui.windows_.pop_back();
  }
  ui.reconcile_locked();
}

void ScriptScreen::pushHelpLine(SnackUI& ui, const std::optional<std::string>& text) {
  SnackUI::Hold hold(ui);
  if (!ui.open_) return;
  // Fitted as the UI's own help lines are: whole items, never cut mid-word.
  if (!text) {
    newtPushHelpLine(nullptr);
  } else {
    int cols = 0, rows = 0;
    newtGetScreenSize(&cols, &rows);
    newtPushHelpLine(layout::fit_help_line(*text, cols).c_str());
  }
}

void ScriptScreen::popHelpLine(SnackUI& ui) {
  SnackUI::Hold hold(ui);
  if (!ui.open_) return;
  newtPopHelpLine();
}

std::vector<std::pair<std::string, int>> ScriptScreen::hotKeys() {
  std::vector<std::pair<std::string, int>> keys = {
      {"ESC", NEWT_KEY_ESCAPE},    {"ENTER", NEWT_KEY_ENTER},   {"SPACE", ' '},
      {"TAB", NEWT_KEY_TAB},       {"UP", NEWT_KEY_UP},         {"DOWN", NEWT_KEY_DOWN},
      {"LEFT", NEWT_KEY_LEFT},     {"RIGHT", NEWT_KEY_RIGHT},   {"HOME", NEWT_KEY_HOME},
      {"END", NEWT_KEY_END},       {"PGUP", NEWT_KEY_PGUP},     {"PGDN", NEWT_KEY_PGDN},
      {"INSERT", NEWT_KEY_INSERT}, {"DELETE", NEWT_KEY_DELETE}, {"BACKSPACE", NEWT_KEY_BKSPC},
  };
  const int f[] = {NEWT_KEY_F1, NEWT_KEY_F2, NEWT_KEY_F3, NEWT_KEY_F4,  NEWT_KEY_F5,  NEWT_KEY_F6,
                   NEWT_KEY_F7, NEWT_KEY_F8, NEWT_KEY_F9, NEWT_KEY_F10, NEWT_KEY_F11, NEWT_KEY_F12};
  for (int i = 0; i < 12; ++i) keys.emplace_back("F" + std::to_string(i + 1), f[i]);
  return keys;
}

}  // namespace zorv::bootapp
