// Subjects that long-running work reports through (a message, a choice, a
// progress) and the observer interfaces that show or relay those reports.
// Every change is pushed at once to the attached observers, in attachment
// order, on the thread that made the change; observer errors propagate out of
// the setter. A subject is changed by one thread at a time; attaching and
// detaching are safe from any thread and during a notification (a
// notification walks the list as it was when it began). No lock is held while
// an observer runs. Subjects are shared objects: create them with
// std::make_shared (observers receive the reporter as `Reporter&`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv {

// Whatever reports to observers: every subject, and the logging system's
// observable handler, which calls messageChanged with itself as reporter.
class Reporter : public std::enable_shared_from_this<Reporter> {
 public:
  virtual ~Reporter() = default;
};

class MessageSubject;

// Observer interfaces. Every operation does nothing by default; the argument
// order is that of the scripting interface.
class MessageObserver {
 public:
  virtual ~MessageObserver() = default;
  virtual void messageChanged(Reporter& subject, const std::string& message) {}
  // What "the same observer" means for a subject's list: the object itself,
  // or for a script object the script object.
  virtual const void* identity() const { return dynamic_cast<const void*>(this); }
};

class ChoiceObserver : public virtual MessageObserver {
 public:
  virtual void selectedIndexesChanged(Reporter& subject,
                                      const std::vector<int64_t>& selectedIndexes) {}
  virtual void choicesChanged(Reporter& subject, const std::vector<std::string>& choices) {}
};

class ProgressObserver : public virtual MessageObserver {
 public:
  virtual void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                               int64_t timeLeft, int64_t speed) {}
  virtual void endChanged(Reporter& subject, int64_t end) {}
};

using ObserverPtr = std::shared_ptr<MessageObserver>;

// Seconds since the epoch with fraction. Tests pass their own.
using Clock = std::function<double()>;
double wall_clock();

class Subject : public Reporter {
 public:
  explicit Subject(std::string id, std::string type = {}, std::string title = {});

  // The class name scripts see ("ProgressSubject", ...).
  virtual std::string getClass() const { return "Subject"; }
  const std::string& getId() const { return id_; }
  const std::string& getType() const { return type_; }
  const std::string& getTitle() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Appends unless an observer with the same identity is attached already.
  void attachObserver(ObserverPtr observer);
  // Removes the observer with the same identity, if any.
  void detachObserver(const MessageObserver& observer);
  // The attached observers, in attachment order.
  std::vector<ObserverPtr> observers() const;

  virtual void reset() {}
  // The map form: "id", "type", "title", "class" and the kind's fields.
  virtual Value serializable() const;
  // "<Class type: t, id: i>".
  std::string str() const;

 protected:
  using ObserverList = std::vector<ObserverPtr>;
  // The list as it is now; never changed in place (copy on write).
  std::shared_ptr<const ObserverList> snapshot() const;
  // Calls `fn(observer)` for each attached observer of kind T, in order.
  template <typename T, typename F>
  void notify(F&& fn) {
    auto list = snapshot();
    for (const auto& observer : *list) {
      if (auto* typed = dynamic_cast<T*>(observer.get())) fn(*typed);
    }
  }

 private:
  std::string id_;
  std::string type_;
  std::string title_;
  mutable Mutex observers_mutex_;
  std::shared_ptr<const ObserverList> observers_ ZORV_GUARDED_BY(observers_mutex_);
};

struct MessageOptions {
  std::optional<std::string> message;
  std::optional<int64_t> severity;
};

class MessageSubject : public Subject {
 public:
  explicit MessageSubject(std::string id, std::string type = {}, std::string title = {},
                          const MessageOptions& options = {});

  std::string getClass() const override { return "MessageSubject"; }
  // Stores both (a call without severity sets it back to 0), then
  // messageChanged(this, message) on every observer.
  void setMessage(std::string message, int64_t severity = 0);
  const std::string& getMessage() const { return message_; }
  int64_t getSeverity() const { return severity_; }
  void reset() override;
  Value serializable() const override;

 protected:
  // Sets message and severity without notifying.
  void clear_message();

 private:
  std::string message_;
  int64_t severity_ = 0;
};

class ChoiceSubject;

// A callback of a choice; `description` is how the notice names it.
struct ChoiceCallback {
  std::function<void(ChoiceSubject&)> function;
  std::string description;
};

struct ChoiceOptions {
  std::optional<bool> multiValue;
  std::optional<std::vector<std::string>> choices;
  std::optional<std::vector<int64_t>> selectedIndexes;
  std::optional<std::vector<ChoiceCallback>> callbacks;
};

// With multiValue true a selection keeps every valid index; with false only
// the last valid one.
class ChoiceSubject : public virtual MessageSubject {
 public:
  explicit ChoiceSubject(std::string id, std::string type = {}, std::string title = {},
                         const ChoiceOptions& options = {});

  std::string getClass() const override { return "ChoiceSubject"; }
  // Clears message, choices and selection, sets multiValue; keeps callbacks.
  void reset() override;
  Value serializable() const override;

  bool getMultiValue() const { return multi_value_; }
  const std::vector<std::string>& getChoices() const { return choices_; }
  const std::vector<int64_t>& getSelectedIndexes() const { return selected_; }
  // Keeps the valid indexes (see the class comment), then notifies
  // selectedIndexesChanged, also when nothing changed.
  void setSelectedIndexes(std::vector<int64_t> selectedIndexes);
  // Empties the selection without notifying (the first step of
  // setSelectedIndexes, for callers that coerce after it).
  void clearSelectedIndexes() { selected_.clear(); }
  // Stores the choices; selects index 0 when nothing is selected and the
  // list is not empty; then notifies choicesChanged.
  void setChoices(std::vector<std::string> choices);
  void setCallbacks(std::vector<ChoiceCallback> callbacks);
  // Runs the callback of every selected index that has one, in selection
  // order, each with this subject. Callback errors propagate.
  void selectChoice();

 protected:
  ChoiceSubject(const ChoiceOptions& options);  // for the proxy, which builds the base
  void clear_choices();

 private:
  void apply(const ChoiceOptions& options);
  bool multi_value_ = true;
  std::vector<std::string> choices_;
  std::vector<int64_t> selected_;
  std::vector<ChoiceCallback> callbacks_;
};

struct ProgressOptions {
  std::optional<int64_t> end;  // a negative value becomes 0
  // Taken unchanged.
  std::optional<double> percent;
  std::optional<int64_t> state;
  std::optional<double> timeStarted;
  std::optional<double> timeSpend;
  std::optional<int64_t> timeLeft;
  std::optional<int64_t> timeFired;
  std::optional<int64_t> speed;
  std::optional<bool> fireAlways;
  Clock clock;  // empty: wall_clock
};

// Progress in the producer's own units. percent, timeSpend, timeLeft and speed
// are those of the last notification; with fireAlways false, progress is
// notified at most once per clock second, and always at 0 and at the end.
class ProgressSubject : public virtual MessageSubject {
 public:
  explicit ProgressSubject(std::string id, std::string type = {}, std::string title = {},
                           const ProgressOptions& options = {});

  std::string getClass() const override { return "ProgressSubject"; }
  // Defaults for message and progress (clock restarted, end changable again;
  // fireAlways kept), then endChanged(0) and progressChanged(0, ...).
  void reset() override;
  Value serializable() const override;

  void setEndChangable(bool changable) { end_changable_ = changable; }
  bool getEndChangable() const { return end_changable_; }
  void setFireAlways(bool fire_always) { fire_always_ = fire_always; }
  bool getFireAlways() const { return fire_always_; }
  // Ignored while the end is frozen. Otherwise stores max(end, 0), re-applies
  // the state (which may notify progress), then notifies endChanged.
  void setEnd(int64_t end);
  // Clamps to 0..end, stores, and notifies progressChanged unless thinned.
  void setState(int64_t state);
  void addToState(int64_t amount) { setState(state_ + amount); }

  int64_t getEnd() const { return end_; }
  int64_t getState() const { return state_; }
  double getPercent() const { return percent_; }
  double getTimeStarted() const { return time_started_; }
  double getTimeSpend() const { return time_spend_; }
  int64_t getTimeLeft() const { return time_left_; }
  int64_t getTimeFired() const { return time_fired_; }
  int64_t getSpeed() const { return speed_; }

 protected:
  ProgressSubject(const ProgressOptions& options);  // for the proxy, which builds the base
  void clear_progress();

 private:
  void apply(const ProgressOptions& options);
  Clock clock_;
  int64_t end_ = 0;
  int64_t state_ = 0;
  double percent_ = 0;
  double time_started_ = 0;
  double time_spend_ = 0;
  int64_t time_left_ = 0;
  int64_t time_fired_ = 0;
  int64_t speed_ = 0;
  bool end_changable_ = true;
  bool fire_always_ = true;
};

// Keeps the list of subjects it watches, attaching and detaching itself.
// Create with std::make_shared. The list does not keep its subjects alive
// (subjects hold their observers, not the reverse): a subject that its owner
// dropped leaves the list.
class SubjectsObserver : public ChoiceObserver,
                         public ProgressObserver,
                         public std::enable_shared_from_this<SubjectsObserver> {
 public:
  using SubjectPtr = std::shared_ptr<Subject>;
  void setSubjects(std::vector<SubjectPtr> subjects);
  void addSubject(SubjectPtr subject);
  void removeSubject(const Subject& subject);
  std::vector<SubjectPtr> getSubjects() const;
  virtual void subjectsChanged(const std::vector<SubjectPtr>& subjects) {}

 private:
  std::vector<std::weak_ptr<Subject>> subjects_;
};

// Mirrors the subjects it is attached to: each observed change becomes the
// proxy's own setter, which notifies the proxy's observers. One message, one
// observer list; reset and serializable are those of the progress kind.
class MessageSubjectProxy : public ProgressSubject,
                            public ChoiceSubject,
                            public ChoiceObserver,
                            public ProgressObserver {
 public:
  explicit MessageSubjectProxy(std::string id, std::string type = {}, std::string title = {},
                               const ProgressOptions& progress = {},
                               const ChoiceOptions& choice = {});

  std::string getClass() const override { return "MessageSubjectProxy"; }
  void reset() override { ProgressSubject::reset(); }
  Value serializable() const override { return ProgressSubject::serializable(); }

  // Observed changes.
  void messageChanged(Reporter& subject, const std::string& message) override;
  void selectedIndexesChanged(Reporter& subject,
                              const std::vector<int64_t>& selectedIndexes) override;
  void choicesChanged(Reporter& subject, const std::vector<std::string>& choices) override;
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override;
  void endChanged(Reporter& subject, int64_t end) override;
};

class ChoiceSubjectProxy : public MessageSubjectProxy {
 public:
  explicit ChoiceSubjectProxy(const std::string& id, const std::string& type = {},
                              const std::string& title = {}, const ProgressOptions& progress = {},
                              const ChoiceOptions& choice = {})
      : MessageSubject(id, type, title), MessageSubjectProxy(id, type, title, progress, choice) {}
  std::string getClass() const override { return "ChoiceSubjectProxy"; }
};

class ProgressSubjectProxy : public MessageSubjectProxy {
 public:
  explicit ProgressSubjectProxy(const std::string& id, const std::string& type = {},
                                const std::string& title = {}, const ProgressOptions& progress = {},
                                const ChoiceOptions& choice = {})
      : MessageSubject(id, type, title), MessageSubjectProxy(id, type, title, progress, choice) {}
  std::string getClass() const override { return "ProgressSubjectProxy"; }
};

}  // namespace zorv
