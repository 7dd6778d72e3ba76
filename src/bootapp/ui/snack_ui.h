// The text user interface drawn with newt, and its boxes. One SnackUI owns the
// terminal from construction until exit() (or destruction); newt keeps global
// state, so a process has at most one screen open at a time. Create SnackUI
// and its boxes through std::make_shared (UIFactory and the UI's create
// operations do).
//
// Threads: every operation takes the UI lock. Box changes never wait for it:
// when another thread holds it (a dialog is running) the change joins the
// pending queue, which the holder drains before it lets go and which a
// running dialog drains on its form timer. While a dialog is open, box
// changes only update the boxes; they are drawn when the dialog closes. The
// window-size-change signal only sets a flag; the screen is redrawn by the
// next UI call or timer tick.
//
// After exit() (called by the owner or after a failure inside the UI) dialogs
// answer as if cancelled (null; yesno false) and box changes do nothing.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootapp/ui/ui.h"
#include "bootapp/ui/ui_layout.h"
#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

class SnackUI;

namespace internal {
struct BoxWindow;
struct ScriptFormObjects;
}  // namespace internal

class SnackMessageBox : public virtual MessageBox {
 public:
  SnackMessageBox(const std::shared_ptr<SnackUI>& ui, int64_t width = 0, int64_t height = 0,
                  const std::string& title = "Title", const std::string& text = {});
  ~SnackMessageBox() override;
  const char* class_name() const override { return "SnackMessageBox"; }

  void show(int64_t seconds = 0) override;
  void hide() override;
  void setText(const std::string& text) override;
  void addText(const std::string& text) override;
  void messageChanged(Reporter& subject, const std::string& message) override;

  // The text as the box holds it (masked, cut to the text height).
  std::string currentText() const;
  int64_t width() const { return width_; }
  int64_t textHeight() const { return text_height_; }

 protected:
  // The UI lock of this box's UI (and the UI kept alive), for reading box
  // state; holds nothing when the UI is gone.
  struct UiLock {
    std::shared_ptr<SnackUI> ui;
    std::unique_lock<std::recursive_mutex> lock;
  };
  UiLock lock_ui() const;
  // For the progress windows: the text box above scales of these full values.
  SnackMessageBox(const std::shared_ptr<SnackUI>& ui, int64_t width, int64_t height,
                  const std::string& title, const std::string& text,
                  const std::vector<int64_t>& scale_totals);
  // Runs `work` under the UI lock now, or queues it when the lock is busy.
  void change(std::function<void(SnackMessageBox&)> work);
  // Draws the window with the current text and scales (the lock is held).
  void draw_locked();
  void add_text_locked(const std::string& text);
  // Sets scale `index` to `value`; drawn at once (the lock is held).
  void set_scale_locked(size_t index, long long value);

 private:
  friend class SnackUI;
  void build(int64_t width, int64_t height, const std::string& text,
             const std::vector<int64_t>& scale_totals);
  void set_text_locked(const std::string& text);
  void hide_locked();
  void open_window_locked();
  void make_window_locked();
  // Puts text and scales into the newt components and draws the form; the
  // window is the top one.
  void paint_locked();

  std::weak_ptr<SnackUI> ui_;
  std::string title_;
  std::string text_;
  int64_t width_ = 0;
  int64_t text_height_ = 1;
  bool visible_ = false;
  // Changed while covered, not drawn yet.
  bool dirty_ = false;
  std::vector<int64_t> scale_totals_;
  std::vector<long long> scale_values_;
  std::unique_ptr<internal::BoxWindow> window_;
};

class SnackProgressBox : public SnackMessageBox, public virtual ProgressBox {
 public:
  SnackProgressBox(const std::shared_ptr<SnackUI>& ui, int64_t width = 0, int64_t height = 0,
                   int64_t total = 100, const std::string& title = "Title",
                   const std::string& text = {});
  const char* class_name() const override { return "SnackProgressBox"; }
  void setState(int64_t state) override;
  std::optional<int64_t> getState() const override;
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override;
  void endChanged(Reporter& subject, int64_t end) override;

 private:
  void set_state_locked(int64_t state);
  layout::Scale scale_;
};

class SnackCopyProgressBox : public SnackProgressBox, public virtual CopyProgressBox {
 public:
  using SnackProgressBox::SnackProgressBox;
  const char* class_name() const override { return "SnackCopyProgressBox"; }
  void messageChanged(Reporter& subject, const std::string& message) override;
};

class SnackDualProgressBox : public SnackMessageBox, public virtual DualProgressBox {
 public:
  SnackDualProgressBox(const std::shared_ptr<SnackUI>& ui, int64_t width = 0, int64_t height = 0,
                       int64_t total = 100, const std::string& title = "Title",
                       const std::string& text = {});
  const char* class_name() const override { return "SnackDualProgressBox"; }
  void setOverallProgressSubject(const std::shared_ptr<ProgressSubject>& subject) override;
  void setCurrentProgressSubject(const std::shared_ptr<ProgressSubject>& subject) override;
  void setOverallState(int64_t state) override;
  void setCurrentState(int64_t state) override;
  std::optional<int64_t> getState() const override;
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override;
  void endChanged(Reporter& subject, int64_t end) override;

 private:
  enum Part : size_t { kCurrent = 0, kOverall = 1 };
  void set_locked(Part part, int64_t state);
  // The part whose subject is `subject`, compared by identity; -1 for none.
  int part_of(const Reporter& subject) const;
  void set_subject(Part part, const std::shared_ptr<ProgressSubject>& subject);
  layout::Scale scales_[2];
  std::atomic<const Reporter*> subjects_[2] = {nullptr, nullptr};
};

class SnackCopyDualProgressBox : public SnackDualProgressBox, public virtual CopyDualProgressBox {
 public:
  using SnackDualProgressBox::SnackDualProgressBox;
  const char* class_name() const override { return "SnackCopyDualProgressBox"; }
  void messageChanged(Reporter& subject, const std::string& message) override;
};

class SnackUI : public UI {
 public:
  // Opens the screen. RuntimeError "Display to small (at least 24 lines by
  // 40 columns needed)" (after closing it again) on a smaller terminal;
  // RuntimeError too without a terminal or while another screen is open.
  SnackUI();
  // Closes the screen; failures are ignored.
  ~SnackUI() override;
  const char* class_name() const override { return "SnackUI"; }

  bool hasScreen() const override;
  void refresh() override;
  int64_t getWidth() override { return width_; }
  int64_t getHeight() override { return height_; }
  void exit() override;
  void drawRootText(int64_t x = 1, int64_t y = 1, const std::string& text = {}) override;

  std::optional<std::string> showError(const std::string& text, const OptionalText& title = {},
                                       const OptionalText& okLabel = {}, int64_t width = -1,
                                       int64_t height = -1, int64_t seconds = 0) override;
  std::optional<std::string> showMessage(const std::string& text, const OptionalText& title = {},
                                         const OptionalText& okLabel = {}, int64_t width = -1,
                                         int64_t height = -1, int64_t seconds = 0) override;
  std::shared_ptr<ProgressBox> createProgressBox(int64_t width = -1, int64_t height = -1,
                                                 int64_t total = 100,
                                                 const OptionalText& title = {},
                                                 const std::string& text = {}) override;
  std::shared_ptr<ProgressBox> createCopyProgressBox(int64_t width = -1, int64_t height = -1,
                                                     int64_t total = 100,
                                                     const OptionalText& title = {},
                                                     const std::string& text = {}) override;
  std::shared_ptr<DualProgressBox> createDualProgressBox(int64_t width = -1, int64_t height = -1,
                                                         int64_t total = 100,
                                                         const OptionalText& title = {},
                                                         const std::string& text = {}) override;
  std::shared_ptr<DualProgressBox> createCopyDualProgressBox(int64_t width = -1,
                                                             int64_t height = -1,
                                                             int64_t total = 100,
                                                             const OptionalText& title = {},
                                                             const std::string& text = {}) override;
  std::shared_ptr<MessageBox> createMessageBox(int64_t width = -1, int64_t height = -1,
                                               const OptionalText& title = {},
                                               const std::string& text = {}) override;
  std::shared_ptr<MessageBox> getMessageBox() override;
  std::optional<std::string> getValue(int64_t width = -1, int64_t height = -1,
                                      const OptionalText& title = {},
                                      const std::string& defaultValue = {}, bool password = false,
                                      const std::string& text = {},
                                      const OptionalText& okLabel = {},
                                      const OptionalText& cancelLabel = {}) override;
  std::optional<std::vector<std::string>> getSelection(
      const Value& entries, bool radio = false, int64_t width = -1, int64_t height = -1,
      const OptionalText& title = {}, const std::string& text = {},
      const OptionalText& okLabel = {}, const OptionalText& cancelLabel = {}) override;
  std::optional<Value> getValues(const Value& entries, int64_t width = -1, int64_t height = -1,
                                 const OptionalText& title = {}, const std::string& text = {},
                                 const OptionalText& okLabel = {},
                                 const OptionalText& cancelLabel = {}) override;
  bool yesno(const std::string& text, const OptionalText& title = {},
             const OptionalText& okLabel = {}, const OptionalText& cancelLabel = {},
             int64_t width = -1, int64_t height = -1) override;

  // Box changes: runs `work` now when the UI lock is free (after the pending
  // queue), otherwise queues it. Never blocks on another thread's dialog.
  void run_or_queue(std::function<void()> work);
  // Changes waiting in the queue.
  size_t pending() const;

 private:
  friend class SnackMessageBox;
  friend class Dialog;
  friend class ScriptComponent;
  friend class ScriptGrid;
  friend class ScriptForm;
  friend class ScriptScreen;
  friend struct internal::ScriptFormObjects;
  class Hold;
  void drain_locked();
  void tick_locked();
  void exit_locked();
  std::shared_ptr<SnackUI> self();
  std::optional<std::string> text_window(const std::string& text, const std::string& title,
                                         const std::string& ok_label, int64_t width, int64_t height,
                                         int64_t seconds);
  bool dialog_open() const;
  // Takes window `index` off the screen (the ones above come back).
  void remove_window_locked(size_t index);
  // Draws the box of window `index` and the windows above it again.
  void repaint_from_locked(size_t index);
  // After a dialog or a removed window: open the boxes that waited, draw
  // the top one.
  void reconcile_locked();
  void forget_box_locked(SnackMessageBox* box);
  template <typename Box>
  std::shared_ptr<Box> make_box(int64_t width, int64_t height, const std::string& title,
                                const std::string& text, const int64_t* total);

  mutable std::recursive_mutex mutex_;
  mutable Mutex pending_mutex_;
  std::deque<std::function<void()>> pending_ ZORV_GUARDED_BY(pending_mutex_);
  std::atomic<bool> open_{false};  // changed under mutex_
  int64_t width_ = 0;
  int64_t height_ = 0;
  mutable Mutex box_mutex_;
  std::shared_ptr<SnackMessageBox> message_box_ ZORV_GUARDED_BY(box_mutex_);
  // Windows on newt's stack, bottom first: a box, a dialog, or the picture
  // a box left when it went away under a dialog (box null, dialog false).
  struct Window {
    SnackMessageBox* box;
    bool dialog;
  };
  std::vector<Window> windows_;  // guarded by mutex_
  // Boxes shown while a dialog was open, drawn when it closes.
  std::vector<SnackMessageBox*> waiting_;  // guarded by mutex_
};

}  // namespace zorv::bootapp
