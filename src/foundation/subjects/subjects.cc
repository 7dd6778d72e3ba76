#include "foundation/subjects/subjects.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.subjects"); }

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> values(items.begin(), items.end());
  return Value(std::move(values));
}

Value int_list(const std::vector<int64_t>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (int64_t i : items) values.emplace_back(static_cast<long long>(i));
  return Value(std::move(values));
}

}  // namespace

double wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Subject

Subject::Subject(std::string id, std::string type, std::string title)
    : id_(std::move(id)),
      type_(std::move(type)),
      title_(std::move(title)),
      observers_(std::make_shared<const ObserverList>()) {}

void Subject::attachObserver(ObserverPtr observer) {
  if (!observer) return;
  MutexLock lock(observers_mutex_);
  const void* id = observer->identity();
  for (const auto& o : *observers_) {
    if (o->identity() == id) return;
  }
  auto list = std::make_shared<ObserverList>(*observers_);
  list->push_back(std::move(observer));
  observers_ = std::move(list);
}

void Subject::detachObserver(const MessageObserver& observer) {
  const void* id = observer.identity();
  ObserverPtr removed;  // released after the lock: its destructor may run script code
  {
    MutexLock lock(observers_mutex_);
    auto it = std::find_if(observers_->begin(), observers_->end(),
                           [&](const ObserverPtr& o) { return o->identity() == id; });
    if (it == observers_->end()) return;
    removed = *it;
    auto list = std::make_shared<ObserverList>(*observers_);
    list->erase(list->begin() + (it - observers_->begin()));
    observers_ = std::move(list);
  }
}

std::vector<ObserverPtr> Subject::observers() const { return *snapshot(); }

std::shared_ptr<const Subject::ObserverList> Subject::snapshot() const {
  MutexLock lock(observers_mutex_);
  return observers_;
}

Value Subject::serializable() const {
  return Value::map({{"id", id_}, {"type", type_}, {"title", title_}, {"class", getClass()}});
}

std::string Subject::str() const {
  return fmt::format("<{} type: {}, id: {}>", getClass(), type_, id_);
}

// MessageSubject

MessageSubject::MessageSubject(std::string id, std::string type, std::string title,
                               const MessageOptions& options)
    : Subject(std::move(id), std::move(type), std::move(title)) {
  if (options.message) message_ = *options.message;
  if (options.severity) severity_ = *options.severity;
  logger().debug("MessageSubject '{}' created", getId());
}

void MessageSubject::setMessage(std::string message, int64_t severity) {
  message_ = std::move(message);
  severity_ = severity;
  notify<MessageObserver>([&](MessageObserver& o) { o.messageChanged(*this, message_); });
}

void MessageSubject::reset() { clear_message(); }

void MessageSubject::clear_message() {
  message_.clear();
  severity_ = 0;
}

Value MessageSubject::serializable() const {
  Value v = Subject::serializable();
  v.as_map().set("message", message_);
  v.as_map().set("severity", Value(static_cast<long long>(severity_)));
  return v;
}

// ChoiceSubject

ChoiceSubject::ChoiceSubject(std::string id, std::string type, std::string title,
                             const ChoiceOptions& options)
    : MessageSubject(std::move(id), std::move(type), std::move(title)) {
  apply(options);
}

ChoiceSubject::ChoiceSubject(const ChoiceOptions& options) : MessageSubject("") { apply(options); }

void ChoiceSubject::apply(const ChoiceOptions& options) {
  if (options.multiValue) multi_value_ = *options.multiValue;
  if (options.choices) choices_ = *options.choices;
  if (options.selectedIndexes) selected_ = *options.selectedIndexes;
  if (options.callbacks) callbacks_ = *options.callbacks;
  logger().debug("ChoiceSubject '{}' created", getId());
}

void ChoiceSubject::reset() {
  clear_message();
  clear_choices();
}

void ChoiceSubject::clear_choices() {
  choices_.clear();
  selected_.clear();
  multi_value_ = true;
}

Value ChoiceSubject::serializable() const {
  Value v = MessageSubject::serializable();
  v.as_map().set("choices", text_list(choices_));
  v.as_map().set("selectedIndexes", int_list(selected_));
  return v;
}

void ChoiceSubject::setSelectedIndexes(std::vector<int64_t> selectedIndexes) {
  selected_.clear();
  const auto count = static_cast<int64_t>(choices_.size());
  for (int64_t index : selectedIndexes) {
    if (index < 0 || index > count - 1) continue;
    if (std::find(selected_.begin(), selected_.end(), index) != selected_.end()) continue;
    if (!multi_value_) selected_.clear();
    selected_.push_back(index);
  }
  notify<ChoiceObserver>([&](ChoiceObserver& o) { o.selectedIndexesChanged(*this, selected_); });
}

void ChoiceSubject::setChoices(std::vector<std::string> choices) {
  choices_ = std::move(choices);
  if (!choices_.empty() && selected_.empty()) selected_.push_back(0);
  notify<ChoiceObserver>([&](ChoiceObserver& o) { o.choicesChanged(*this, choices_); });
}

void ChoiceSubject::setCallbacks(std::vector<ChoiceCallback> callbacks) {
  callbacks_ = std::move(callbacks);
}

void ChoiceSubject::selectChoice() {
  logger().debug("ChoiceSubject.selectChoice()");
  // Copies, so that a callback may change the selection or the callbacks.
  const auto selected = selected_;
  const auto callbacks = callbacks_;
  for (int64_t index : selected) {
    if (index < 0 || index >= static_cast<int64_t>(callbacks.size())) continue;
    const ChoiceCallback& callback = callbacks[static_cast<size_t>(index)];
    logger().notice("Executing callback {}", callback.description);
    if (callback.function) callback.function(*this);
  }
}

// SubjectsObserver

std::vector<SubjectsObserver::SubjectPtr> SubjectsObserver::getSubjects() const {
  std::vector<SubjectPtr> live;
  for (const auto& weak : subjects_) {
    if (auto s = weak.lock()) live.push_back(std::move(s));
  }
  return live;
}

void SubjectsObserver::setSubjects(std::vector<SubjectPtr> subjects) {
  auto self = shared_from_this();
  for (const auto& s : getSubjects()) s->detachObserver(*this);
  subjects_.assign(subjects.begin(), subjects.end());
  for (const auto& s : subjects) s->attachObserver(self);
  subjectsChanged(getSubjects());
}

void SubjectsObserver::addSubject(SubjectPtr subject) {
  auto live = getSubjects();
  if (std::find(live.begin(), live.end(), subject) == live.end()) {
    subjects_.push_back(subject);
    subject->attachObserver(shared_from_this());
  }
  subjectsChanged(getSubjects());
}

void SubjectsObserver::removeSubject(const Subject& subject) {
  auto it = std::find_if(subjects_.begin(), subjects_.end(),
                         [&](const auto& weak) { return weak.lock().get() == &subject; });
  if (it != subjects_.end()) {
    if (auto kept = it->lock()) kept->detachObserver(*this);
    subjects_.erase(it);
  }
  subjectsChanged(getSubjects());
}

}  // namespace zorv
