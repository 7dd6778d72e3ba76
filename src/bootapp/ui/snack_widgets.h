// Newt widgets for setup scripts: components, grids, forms and the screen
// calls of newt's own script binding, drawn on the screen of the open SnackUI
// so a script's windows and the flow's boxes share one window stack.
//
// Threads: every call takes the UI lock. A window a script opens counts as a
// dialog: box changes made meanwhile are drawn when the script pops it. A
// running form wakes on a timer to drain queued box changes.
//
// Ownership: a component belongs to the first form it is added to; newt frees
// it with that form, so the form's objects stay alive as long as any of its
// components (or the form itself) is referenced. A component in no form is
// freed with its last reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootapp/ui/snack_ui.h"

struct newtComponent_struct;
struct grid_s;

namespace zorv::bootapp {

namespace internal {
struct ScriptFormObjects;
}

class ScriptComponent {
 public:
  enum class Kind { kButton, kLabel, kTextbox, kEntry, kListbox, kCheckboxTree, kScale };

  // Each throws RuntimeError when no newt screen is open.
  static std::shared_ptr<ScriptComponent> button(const std::shared_ptr<SnackUI>& ui,
                                                 const std::string& text);
  static std::shared_ptr<ScriptComponent> label(const std::shared_ptr<SnackUI>& ui,
                                                const std::string& text);
  static std::shared_ptr<ScriptComponent> textbox(const std::shared_ptr<SnackUI>& ui, int width,
                                                  int height, const std::string& text, bool scroll,
                                                  bool wrap);
  static std::shared_ptr<ScriptComponent> entry(const std::shared_ptr<SnackUI>& ui, int width,
                                                const std::string& text, bool hidden, bool password,
                                                bool scroll, bool returnExit);
  static std::shared_ptr<ScriptComponent> listbox(const std::shared_ptr<SnackUI>& ui, int height,
                                                  bool scroll, bool returnExit, bool showCursor,
                                                  bool multiple, bool border);
  static std::shared_ptr<ScriptComponent> checkboxTree(const std::shared_ptr<SnackUI>& ui,
                                                       int height, bool scroll, bool hideBox,
                                                       bool unselectable);
  static std::shared_ptr<ScriptComponent> scale(const std::shared_ptr<SnackUI>& ui, int width,
                                                int64_t total);

  ScriptComponent(const ScriptComponent&) = delete;
  ScriptComponent& operator=(const ScriptComponent&) = delete;
  ~ScriptComponent();

  Kind kind() const { return kind_; }
  // Stable number of this component, reported by a form that it ended.
  uint64_t id() const { return id_; }

  // Label and text box.
  void setText(const std::string& text);
  void setHeight(int height);  // text box
  // Entry.
  std::string entryValue() const;
  void entrySet(const std::string& text, bool cursorAtEnd);
  void entrySetFlags(int flags, int sense);
  // List box; keys are the caller's non-zero numbers.
  void listboxAppend(const std::string& text, intptr_t key);
  // Inserts after the entry `after` (0: at the top).
  void listboxInsert(const std::string& text, intptr_t key, intptr_t after);
  void listboxDelete(intptr_t key);
  void listboxReplace(const std::string& text, intptr_t key);
  void listboxSetCurrent(intptr_t key);
  void listboxSetWidth(int width);
  void listboxClear();
  // 0 when the list is empty.
  intptr_t listboxCurrent() const;
  std::vector<intptr_t> listboxSelection() const;
  // Checkbox tree; `path` indexes the branches down to the parent (empty:
  // append at the top level), as newt's path arrays do.
  void treeAdd(const std::string& text, intptr_t key, bool selected, const std::vector<int>& path);
  intptr_t treeCurrent() const;
  std::vector<intptr_t> treeSelection() const;
  // (is a branch, is ticked or expanded); KeyError for an unknown key.
  std::pair<bool, bool> treeEntryValue(intptr_t key) const;
  void treeSetEntryValue(intptr_t key, bool selected);
  void treeSetCurrent(intptr_t key);
  void treeSetWidth(int width);
  // Scale.
  void scaleSet(int64_t amount);

 private:
  friend class ScriptGrid;
  friend class ScriptForm;
  ScriptComponent(std::shared_ptr<SnackUI> ui, Kind kind, newtComponent_struct* co);
  // Runs `create` under the UI lock; RuntimeError without a screen.
  template <typename Make>
  static std::shared_ptr<ScriptComponent> make(const std::shared_ptr<SnackUI>& ui, Make&& create);
  // The component while the screen can use it; RuntimeError otherwise.
  newtComponent_struct* live(Kind want) const;

  std::shared_ptr<SnackUI> ui_;
  Kind kind_;
  uint64_t id_;
  newtComponent_struct* co_;
  // The form that owns the component once it was added to one.
  std::shared_ptr<internal::ScriptFormObjects> owner_;
};

class ScriptGrid {
 public:
  ScriptGrid(const std::shared_ptr<SnackUI>& ui, int cols, int rows);
  ~ScriptGrid();
  ScriptGrid(const ScriptGrid&) = delete;
  ScriptGrid& operator=(const ScriptGrid&) = delete;

  enum Anchor : int { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };
  enum Grow : int { kGrowX = 1, kGrowY = 2 };
  struct Padding {
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  // ValueError when the cell lies outside the grid.
  void setField(int col, int row, const std::shared_ptr<ScriptComponent>& what,
                const Padding& padding, int anchor, int grow);
  void setField(int col, int row, const std::shared_ptr<ScriptGrid>& what, const Padding& padding,
                int anchor, int grow);
  void place(int left, int top);
  // Every component below this grid, subgrids included, in field order.
  std::vector<std::shared_ptr<ScriptComponent>> components() const;

 private:
  friend class ScriptScreen;
  std::shared_ptr<SnackUI> ui_;
  grid_s* grid_;
  int cols_, rows_;
  std::vector<std::shared_ptr<ScriptComponent>> members_;
  std::vector<std::shared_ptr<ScriptGrid>> subgrids_;
  // What each cell holds, to list components in order.
  std::vector<std::pair<std::shared_ptr<ScriptComponent>, std::shared_ptr<ScriptGrid>>> cells_;
};

class ScriptForm {
 public:
  explicit ScriptForm(const std::shared_ptr<SnackUI>& ui);
  ~ScriptForm();
  ScriptForm(const ScriptForm&) = delete;
  ScriptForm& operator=(const ScriptForm&) = delete;

  // RuntimeError when the component belongs to another form already.
  void add(const std::shared_ptr<ScriptComponent>& component);
  void addHotKey(int key);
  // The script's own timer (milliseconds; 0 stops it): run() then ends
  // with kTimer each time it fires.
  void setTimer(int milliseconds);
  void setCurrent(const std::shared_ptr<ScriptComponent>& component);
  void draw();

  enum class Exit { kComponent, kHotKey, kTimer };
  struct Result {
    Exit reason;
    uint64_t component;  // id, for kComponent
    int key;             // for kHotKey
  };
  // Runs the form until a component, a hot key (F12 always) or the script's
  // timer ends it. RuntimeError when the screen is closed or a key cannot
  // be read.
  Result run();

 private:
  std::shared_ptr<SnackUI> ui_;
  std::shared_ptr<internal::ScriptFormObjects> objects_;
  int timer_ms_ = 0;
};

// The screen calls of a script, on the UI's screen.
class ScriptScreen {
 public:
  static void gridWrappedWindow(SnackUI& ui, ScriptGrid& grid, const std::string& title,
                                std::optional<std::pair<int, int>> at);
  static void openWindow(SnackUI& ui, int left, int top, int width, int height,
                         const std::optional<std::string>& title);
  static void centeredWindow(SnackUI& ui, int width, int height, const std::string& title);
  // Removes the newest window the script opened; nothing when it has none.
  static void popWindow(SnackUI& ui, bool refresh);
  // Removes every window the script left open, so the flow's boxes that
  // wait under them are drawn again (after a setup script ends).
  static void closeScriptWindows(SnackUI& ui);
  // newt's default help line for nullopt.
  static void pushHelpLine(SnackUI& ui, const std::optional<std::string>& text);
  static void popHelpLine(SnackUI& ui);
  // The open SnackUI, or null.
  static std::shared_ptr<SnackUI> current();
  // Key names of newt's script binding ("F1".."F12", "ESC", "ENTER", ...)
  // with their key codes.
  static std::vector<std::pair<std::string, int>> hotKeys();
};

}  // namespace zorv::bootapp
