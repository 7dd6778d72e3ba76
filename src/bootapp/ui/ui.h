// The text user interface of the netboot run: one object through which the
// flow, its hook object and setup scripts speak to the person at the console.
// `UI` is the do-nothing variant (every operation answers without touching a
// screen); `SnackUI` (snack_ui.h) draws with newt; `UIFactory` picks one.
//
// The boxes a UI hands out are shared objects; they observe message and
// progress subjects. Box changes (setText, addText, states, notifications)
// may come from any thread and never wait for a running dialog: a change
// that finds the UI busy is queued and drawn by whoever holds the UI next.
// Dialogs and the other UI operations may be called from any thread and run
// one at a time. No UI operation calls into Python.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/subjects/subjects.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv::bootapp {

// What registered confidential strings are replaced by.
inline constexpr std::string_view kConfidentialMask = "*** confidential ***";

// `text` with every occurrence of each of `strings` replaced by
// kConfidentialMask, one string after the other in the order given.
std::string mask_confidential(std::string_view text, const std::vector<std::string>& strings);

// A window showing a text. The do-nothing box accepts every call and does
// nothing; as a message observer it adds nothing either.
class MessageBox : public virtual MessageObserver, public std::enable_shared_from_this<MessageBox> {
 public:
  ~MessageBox() override = default;
  // The class name scripts see.
  virtual const char* class_name() const { return "MessageBox"; }
  // Draws the window; with seconds > 0 waits that long and hides it again.
  virtual void show(int64_t seconds = 0) {}
  virtual void hide() {}
  // Replaces the text and shows the box.
  virtual void setText(const std::string& text) {}
  // The current text followed by `text`.
  virtual void addText(const std::string& text) {}
  // Adds the message and a line feed.
  void messageChanged(Reporter& subject, const std::string& message) override {}
};

// A message box with one scale.
class ProgressBox : public virtual MessageBox, public virtual ProgressObserver {
 public:
  const char* class_name() const override { return "ProgressBox"; }
  virtual void setState(int64_t state) {}
  // The last state shown (-1 before the first); null for the do-nothing box.
  virtual std::optional<int64_t> getState() const { return std::nullopt; }
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override {}
  void endChanged(Reporter& subject, int64_t end) override {}
};

class CopyProgressBox : public virtual ProgressBox {
 public:
  const char* class_name() const override { return "CopyProgressBox"; }
};

// A message box with two scales: the current item (full value 100) and the
// overall progress (full value the total), each following its own subject.
class DualProgressBox : public virtual MessageBox, public virtual ProgressObserver {
 public:
  const char* class_name() const override { return "DualProgressBox"; }
  // Remember the subject and attach the box to it as an observer.
  virtual void setOverallProgressSubject(const std::shared_ptr<ProgressSubject>& subject) {}
  virtual void setCurrentProgressSubject(const std::shared_ptr<ProgressSubject>& subject) {}
  virtual void setOverallState(int64_t state) {}
  virtual void setCurrentState(int64_t state) {}
  // The overall state; null for the do-nothing box.
  virtual std::optional<int64_t> getState() const { return std::nullopt; }
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override {}
  void endChanged(Reporter& subject, int64_t end) override {}
};

class CopyDualProgressBox : public virtual DualProgressBox {
 public:
  const char* class_name() const override { return "CopyDualProgressBox"; }
};

// Labels and titles: an absent value means the translated default.
using OptionalText = std::optional<std::string>;

// The do-nothing UI, and the base of the newt UI. Width and height are in
// character cells; 0 or less lets the UI choose. Cancel is reported as a null
// result (yesno: false); raising CanceledException is the caller's choice.
class UI : public std::enable_shared_from_this<UI> {
 public:
  UI() = default;
  virtual ~UI() = default;
  UI(const UI&) = delete;
  UI& operator=(const UI&) = delete;

  // The class name scripts see.
  virtual const char* class_name() const { return "UI"; }

  // Clears the list, then adds each as addConfidentialString does.
  void setConfidentialStrings(const std::vector<std::string>& strings);
  // Appends a text not yet in the list. ValueError "Cannot use empty string
  // as confidential string" for an empty one (the list stays unchanged).
  void addConfidentialString(const std::string& string);
  std::vector<std::string> confidentialStrings() const;
  // `text` with the registered confidential strings masked.
  std::string mask(std::string_view text) const;

  // Whether a screen is open (scripts get the screen object or None).
  virtual bool hasScreen() const { return false; }
  virtual void refresh() {}
  virtual int64_t getWidth() { return 0; }
  virtual int64_t getHeight() { return 0; }
  // Closes the screen and restores the terminal.
  virtual void exit() {}
  // Writes the masked text at column x, row y of the screen background.
  virtual void drawRootText(int64_t x = 1, int64_t y = 1, const std::string& text = {}) {}

  // What closed the window: "F12" for the key, the OK label for the button;
  // null when shown for a fixed time (seconds > 0) and for the do-nothing UI.
  virtual std::optional<std::string> showError(const std::string& text,
                                               const OptionalText& title = {},
                                               const OptionalText& okLabel = {}, int64_t width = -1,
                                               int64_t height = -1, int64_t seconds = 0) {
    return std::nullopt;
  }
  virtual std::optional<std::string> showMessage(const std::string& text,
                                                 const OptionalText& title = {},
                                                 const OptionalText& okLabel = {},
                                                 int64_t width = -1, int64_t height = -1,
                                                 int64_t seconds = 0) {
    return std::nullopt;
  }

  virtual std::shared_ptr<ProgressBox> createProgressBox(int64_t width = -1, int64_t height = -1,
                                                         int64_t total = 100,
                                                         const OptionalText& title = {},
                                                         const std::string& text = {});
  virtual std::shared_ptr<ProgressBox> createCopyProgressBox(int64_t width = -1,
                                                             int64_t height = -1,
                                                             int64_t total = 100,
                                                             const OptionalText& title = {},
                                                             const std::string& text = {});
  virtual std::shared_ptr<DualProgressBox> createDualProgressBox(int64_t width = -1,
                                                                 int64_t height = -1,
                                                                 int64_t total = 100,
                                                                 const OptionalText& title = {},
                                                                 const std::string& text = {});
  virtual std::shared_ptr<DualProgressBox> createCopyDualProgressBox(int64_t width = -1,
                                                                     int64_t height = -1,
                                                                     int64_t total = 100,
                                                                     const OptionalText& title = {},
                                                                     const std::string& text = {});
  // The newt UI's new box also becomes its current message box.
  virtual std::shared_ptr<MessageBox> createMessageBox(int64_t width = -1, int64_t height = -1,
                                                       const OptionalText& title = {},
                                                       const std::string& text = {});
  // The current message box (the first call creates one); the do-nothing UI
  // gives a new box on every call.
  virtual std::shared_ptr<MessageBox> getMessageBox();

  // The typed text; null when cancelled.
  virtual std::optional<std::string> getValue(int64_t width = -1, int64_t height = -1,
                                              const OptionalText& title = {},
                                              const std::string& defaultValue = {},
                                              bool password = false, const std::string& text = {},
                                              const OptionalText& okLabel = {},
                                              const OptionalText& cancelLabel = {}) {
    return std::nullopt;
  }
  // `entries`: a list of maps with "name" and "selected". The names chosen;
  // null when cancelled; an empty list for the do-nothing UI.
  virtual std::optional<std::vector<std::string>> getSelection(
      const Value& entries, bool radio = false, int64_t width = -1, int64_t height = -1,
      const OptionalText& title = {}, const std::string& text = {},
      const OptionalText& okLabel = {}, const OptionalText& cancelLabel = {}) {
    return std::vector<std::string>{};
  }
  // `entries`: a list of maps with "name", "value" and the flags "hidden",
  // "password", "multivalue". The entries with their values replaced; null
  // when cancelled; the entries unchanged for the do-nothing UI.
  virtual std::optional<Value> getValues(const Value& entries, int64_t width = -1,
                                         int64_t height = -1, const OptionalText& title = {},
                                         const std::string& text = {},
                                         const OptionalText& okLabel = {},
                                         const OptionalText& cancelLabel = {}) {
    return entries;
  }
  // True for OK, false for Cancel; the do-nothing UI answers true.
  virtual bool yesno(const std::string& text, const OptionalText& title = {},
                     const OptionalText& okLabel = {}, const OptionalText& cancelLabel = {},
                     int64_t width = -1, int64_t height = -1) {
    return true;
  }

 private:
  mutable Mutex confidential_mutex_;
  std::vector<std::string> confidential_ ZORV_GUARDED_BY(confidential_mutex_);
};

// "SnackUI" (or "snack") gives the newt UI and lets its failure through;
// "dummy" or "UI" gives the do-nothing UI; any other text, the empty default
// included, tries the newt UI and falls back to the do-nothing UI with the
// warning "Failed to create SnackUI: %s". Exact, case-sensitive comparison.
std::shared_ptr<UI> UIFactory(const std::string& type = {});

}  // namespace zorv::bootapp
