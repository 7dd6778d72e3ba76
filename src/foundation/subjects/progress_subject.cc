// Progress subjects and the proxies that mirror observed subjects.
#include <cmath>

#include "foundation/logging/logger.h"
#include "foundation/subjects/subjects.h"

namespace zorv {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.subjects"); }

}  // namespace

ProgressSubject::ProgressSubject(std::string id, std::string type, std::string title,
                                 const ProgressOptions& options)
    : MessageSubject(std::move(id), std::move(type), std::move(title)) {
  apply(options);
}

ProgressSubject::ProgressSubject(const ProgressOptions& options) : MessageSubject("") {
  apply(options);
}

void ProgressSubject::apply(const ProgressOptions& options) {
  clock_ = options.clock ? options.clock : Clock(wall_clock);
  time_started_ = clock_();
  if (options.end) end_ = std::max<int64_t>(*options.end, 0);
  if (options.percent) percent_ = *options.percent;
  if (options.state) state_ = *options.state;
  if (options.timeStarted) time_started_ = *options.timeStarted;
  if (options.timeSpend) time_spend_ = *options.timeSpend;
  if (options.timeLeft) time_left_ = *options.timeLeft;
  if (options.timeFired) time_fired_ = *options.timeFired;
  if (options.speed) speed_ = *options.speed;
  if (options.fireAlways) fire_always_ = *options.fireAlways;
  logger().debug("ProgressSubject '{}' created", getId());
}

void ProgressSubject::clear_progress() {
  end_ = 0;
  state_ = 0;
  percent_ = 0;
  time_started_ = clock_();
  time_spend_ = 0;
  time_left_ = 0;
  time_fired_ = 0;
  speed_ = 0;
  end_changable_ = true;
}

void ProgressSubject::reset() {
  clear_message();
  clear_progress();
  notify<ProgressObserver>([&](ProgressObserver& o) { o.endChanged(*this, 0); });
  notify<ProgressObserver>([&](ProgressObserver& o) { o.progressChanged(*this, 0, 0, 0, 0, 0); });
}

Value ProgressSubject::serializable() const {
  Value v = MessageSubject::serializable();
  Map& m = v.as_map();
  m.set("end", Value(end_));
  m.set("state", Value(state_));
  // Whole while nothing was reported, as the figures start out.
  m.set("percent", percent_ == 0 ? Value(0) : Value(percent_));
  m.set("timeSpend", time_spend_ == 0 ? Value(0) : Value(time_spend_));
  m.set("timeLeft", Value(time_left_));
  m.set("speed", Value(speed_));
  return v;
}

void ProgressSubject::setEnd(int64_t end) {
  if (!end_changable_) return;
  end_ = std::max<int64_t>(end, 0);
  setState(state_);
  notify<ProgressObserver>([&](ProgressObserver& o) { o.endChanged(*this, end_); });
}

void ProgressSubject::setState(int64_t state) {
  state_ = state <= 0 ? 0 : std::min(state, end_);
  const auto now = static_cast<int64_t>(std::floor(clock_()));
  if (!(fire_always_ || now != time_fired_ || state_ == 0 || state_ == end_)) return;

  percent_ = state_ == 0 ? 0.0 : 100.0 * static_cast<double>(state_) / static_cast<double>(end_);
  // Now is whole seconds, the start keeps its fraction: slightly negative
  // until the clock passes the next whole second after a start.
  time_spend_ = static_cast<double>(now) - time_started_;
  if (time_spend_ != 0) {
    speed_ = static_cast<int64_t>(std::trunc(static_cast<double>(state_) / time_spend_));
    if (speed_ < 0) speed_ = 0;
    if (speed_ > 0) {
      // Two thirds of the previous estimate, one third of the current one.
      const double raw = static_cast<double>(end_ - state_) / static_cast<double>(speed_);
      time_left_ =
          static_cast<int64_t>(std::trunc((2.0 * static_cast<double>(time_left_) + raw) / 3.0));
    }
  }
  time_fired_ = now;
  notify<ProgressObserver>([&](ProgressObserver& o) {
    o.progressChanged(*this, state_, percent_, time_spend_, time_left_, speed_);
  });
}

// Proxies

MessageSubjectProxy::MessageSubjectProxy(std::string id, std::string type, std::string title,
                                         const ProgressOptions& progress,
                                         const ChoiceOptions& choice)
    : MessageSubject(std::move(id), std::move(type), std::move(title)),
      ProgressSubject(progress),
      ChoiceSubject(choice) {}

void MessageSubjectProxy::messageChanged(Reporter& subject, const std::string& message) {
  auto* source = dynamic_cast<MessageSubject*>(&subject);
  setMessage(message, source ? source->getSeverity() : 0);
}

void MessageSubjectProxy::selectedIndexesChanged(Reporter& subject,
                                                 const std::vector<int64_t>& selectedIndexes) {
  setSelectedIndexes(selectedIndexes);
}

void MessageSubjectProxy::choicesChanged(Reporter& subject,
                                         const std::vector<std::string>& choices) {
  setChoices(choices);
}

void MessageSubjectProxy::progressChanged(Reporter& subject, int64_t state, double percent,
                                          double timeSpend, int64_t timeLeft, int64_t speed) {
  setState(state);
}

void MessageSubjectProxy::endChanged(Reporter& subject, int64_t end) { setEnd(end); }

}  // namespace zorv
