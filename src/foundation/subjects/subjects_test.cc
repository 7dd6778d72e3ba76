#include "foundation/subjects/subjects.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv {
namespace {

using ::testing::ElementsAre;

// Records every call as text; the reporter is named by its id when it is a
// subject.
class Recorder : public SubjectsObserver {
 public:
  std::vector<std::string> calls;
  const Reporter* last_reporter = nullptr;

  void messageChanged(Reporter& s, const std::string& message) override {
    add(s, fmt::format("message {}", message));
  }
  void selectedIndexesChanged(Reporter& s, const std::vector<int64_t>& indexes) override {
    add(s, fmt::format("selected [{}]", fmt::join(indexes, ",")));
  }
  void choicesChanged(Reporter& s, const std::vector<std::string>& choices) override {
    add(s, fmt::format("choices [{}]", fmt::join(choices, ",")));
  }
  void progressChanged(Reporter& s, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override {
    add(s, fmt::format("progress {} {} {} {} {}", state, percent, timeSpend, timeLeft, speed));
  }
  void endChanged(Reporter& s, int64_t end) override { add(s, fmt::format("end {}", end)); }

 private:
  void add(Reporter& s, std::string call) {
    last_reporter = &s;
    auto* subject = dynamic_cast<Subject*>(&s);
    calls.push_back(subject ? subject->getId() + ": " + call : call);
  }
};

struct FakeClock {
  double now = 1000.0;
  Clock clock() {
    return [this] { return now; };
  }
};

std::shared_ptr<ProgressSubject> progress_at(FakeClock& clock, ProgressOptions options = {}) {
  options.clock = clock.clock();
  return std::make_shared<ProgressSubject>("p", "", "", options);
}

TEST(ProgressSubjectTest, ClampsStateAndComputesPercent) {
  struct Case {
    int64_t state;
    int64_t want_state;
    double want_percent;
  };
  const Case cases[] = {{50, 50, 25.0}, {-5, 0, 0.0},      {500, 200, 100.0},
                        {0, 0, 0.0},    {200, 200, 100.0}, {1, 1, 0.5}};
  FakeClock clock;
  auto p = progress_at(clock);
  p->setEnd(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    p->setState(c.state);
    EXPECT_EQ(p->getState(), c.want_state);
    EXPECT_DOUBLE_EQ(p->getPercent(), c.want_percent);
  }
}

TEST(ProgressSubjectTest, NegativeEndBecomesZeroAndZeroesEveryState) {
  FakeClock clock;
  auto p = progress_at(clock);
  p->setEnd(-1);
  EXPECT_EQ(p->getEnd(), 0);
  p->setState(10);
  EXPECT_EQ(p->getState(), 0);
  EXPECT_EQ(p->getPercent(), 0);
  ProgressOptions options;
  options.end = -7;
  EXPECT_EQ(progress_at(clock, options)->getEnd(), 0);
}

TEST(ProgressSubjectTest, SmoothsTimeLeftOverNotifications) {
  struct Step {
    double at;
    int64_t state;
    int64_t want_speed;
    int64_t want_left;
    double want_spent;
  };
  // Started on a whole second; end 1000.
  const Step steps[] = {{1010.0, 100, 10, 30, 10.0},   // a third of 90
                        {1020.0, 200, 10, 46, 20.0},   // (2*30 + 80) / 3
                        {1040.0, 400, 10, 50, 40.0},   // (2*46 + 60) / 3
                        {1040.5, 1000, 25, 33, 40.0},  // at the end: shrinks by a third
                        {1041.0, 1000, 24, 22, 41.0}};
  FakeClock clock;
  auto p = progress_at(clock);
  p->setEnd(1000);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.state);
    clock.now = s.at;
    p->setState(s.state);
    EXPECT_EQ(p->getSpeed(), s.want_speed);
    EXPECT_EQ(p->getTimeLeft(), s.want_left);
    EXPECT_DOUBLE_EQ(p->getTimeSpend(), s.want_spent);
  }
}

TEST(ProgressSubjectTest, TimeSpentIsNegativeRightAfterReset) {
  FakeClock clock;
  auto p = progress_at(clock);
  clock.now = 2000.75;
  p->reset();
  p->setEnd(100);
  p->setState(10);
  EXPECT_DOUBLE_EQ(p->getTimeSpend(), -0.75);
  EXPECT_EQ(p->getSpeed(), 0);
  EXPECT_EQ(p->getTimeLeft(), 0);
}

TEST(ProgressSubjectTest, FrozenEndIgnoresSetEnd) {
  FakeClock clock;
  auto p = progress_at(clock);
  p->setEnd(10);
  auto r = std::make_shared<Recorder>();
  p->attachObserver(r);
  p->setEndChangable(false);
  p->setEnd(999);
  EXPECT_EQ(p->getEnd(), 10);
  EXPECT_TRUE(r->calls.empty());
}

TEST(ProgressSubjectTest, SetEndNotifiesProgressBeforeEnd) {
  FakeClock clock;
  auto p = progress_at(clock);
  auto r = std::make_shared<Recorder>();
  p->attachObserver(r);
  p->setEnd(4);
  EXPECT_THAT(r->calls, ElementsAre("p: progress 0 0 0 0 0", "p: end 4"));
}

TEST(ProgressSubjectTest, ResetNotifiesEndThenProgressAndKeepsFireAlways) {
  FakeClock clock;
  ProgressOptions options;
  options.fireAlways = false;
  auto p = progress_at(clock, options);
  p->setMessage("busy", 3);
  p->setEnd(50);
  p->setEndChangable(false);
  auto r = std::make_shared<Recorder>();
  p->attachObserver(r);
  p->reset();
  EXPECT_THAT(r->calls, ElementsAre("p: end 0", "p: progress 0 0 0 0 0"));
  EXPECT_FALSE(p->getFireAlways());
  EXPECT_TRUE(p->getEndChangable());
  EXPECT_EQ(p->getMessage(), "");
  EXPECT_EQ(p->getSeverity(), 0);
  EXPECT_EQ(p->getEnd(), 0);
}

TEST(ProgressSubjectTest, ThinsNotificationsToOnePerSecondWithoutFireAlways) {
  FakeClock clock;
  ProgressOptions options;
  options.fireAlways = false;
  auto p = progress_at(clock, options);
  p->setEnd(100);
  auto r = std::make_shared<Recorder>();
  p->attachObserver(r);
  struct Step {
    double at;
    int64_t state;
    bool notified;
  };
  const Step steps[] = {{1000.2, 10, false},  // second 1000 was reported by setEnd
                        {1000.5, 20, false}, {1000.9, 0, true},   {1000.99, 30, false},
                        {1001.01, 40, true}, {1001.5, 50, false}, {1001.6, 100, true}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.state);
    clock.now = s.at;
    r->calls.clear();
    p->setState(s.state);
    EXPECT_EQ(p->getState(), s.state);
    EXPECT_EQ(r->calls.size(), s.notified ? 1u : 0u);
  }
}

TEST(ProgressSubjectTest, SerializableOfFreshSubject) {
  FakeClock clock;
  auto p = progress_at(clock);
  EXPECT_EQ(p->serializable().repr(),
            "{'id': 'p', 'type': '', 'title': '', 'class': 'ProgressSubject', 'message': '', "
            "'severity': 0, 'end': 0, 'state': 0, 'percent': 0, 'timeSpend': 0, 'timeLeft': 0, "
            "'speed': 0}");
  EXPECT_EQ(p->str(), "<ProgressSubject type: , id: p>");
}

TEST(SubjectTest, MessageOptionOnlyForPlainMessageSubjects) {
  MessageOptions options{"hello", 4};
  auto m = std::make_shared<MessageSubject>("m", "t", "T", options);
  EXPECT_EQ(m->getMessage(), "hello");
  EXPECT_EQ(m->getSeverity(), 4);
  auto c = std::make_shared<ChoiceSubject>("c");
  auto p = std::make_shared<ProgressSubject>("p");
  EXPECT_EQ(c->getMessage(), "");
  EXPECT_EQ(p->getMessage(), "");
  EXPECT_EQ(m->serializable().repr(),
            "{'id': 'm', 'type': 't', 'title': 'T', 'class': 'MessageSubject', "
            "'message': 'hello', 'severity': 4}");
}

TEST(SubjectTest, SameObserverTwiceIsNotifiedOnce) {
  auto m = std::make_shared<MessageSubject>("m");
  auto r = std::make_shared<Recorder>();
  m->attachObserver(r);
  m->attachObserver(r);
  m->setMessage("one");
  EXPECT_THAT(r->calls, ElementsAre("m: message one"));
  m->detachObserver(*r);
  m->setMessage("two");
  EXPECT_EQ(r->calls.size(), 1u);
  m->detachObserver(*r);  // not attached: harmless
}

TEST(SubjectTest, NotifiesInAttachmentOrderAndStopsAtFailingObserver) {
  struct Failing : MessageObserver {
    void messageChanged(Reporter&, const std::string&) override { throw KeyError("observer"); }
  };
  auto m = std::make_shared<MessageSubject>("m");
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  m->attachObserver(a);
  m->attachObserver(std::make_shared<Failing>());
  m->attachObserver(b);
  try {
    m->setMessage("x", 2);
    FAIL() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "observer");
  }
  EXPECT_EQ(a->calls.size(), 1u);
  EXPECT_TRUE(b->calls.empty());
  EXPECT_EQ(m->getMessage(), "x");  // stored before the observers ran
  EXPECT_EQ(m->getSeverity(), 2);
}

TEST(SubjectTest, ObserversChangingTheListDuringNotification) {
  // The notification under way walks the list as it began; later ones see
  // the change.
  auto m = std::make_shared<MessageSubject>("m");
  auto late = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  struct Changer : MessageObserver {
    std::shared_ptr<MessageSubject> subject;
    std::shared_ptr<Recorder> add, remove;
    std::shared_ptr<MessageObserver> self;
    int calls = 0;
    void messageChanged(Reporter&, const std::string&) override {
      ++calls;
      subject->detachObserver(*this);
      subject->detachObserver(*remove);
      subject->attachObserver(add);
      self.reset();  // the subject's snapshot still holds this observer
    }
  };
  auto changer = std::make_shared<Changer>();
  changer->subject = m;
  changer->add = late;
  changer->remove = second;
  changer->self = changer;
  m->attachObserver(changer);
  m->attachObserver(second);
  auto* raw = changer.get();
  changer.reset();
  m->setMessage("first");
  EXPECT_EQ(second->calls.size(), 1u);
  EXPECT_TRUE(late->calls.empty());
  m->setMessage("again");
  EXPECT_EQ(second->calls.size(), 1u);
  EXPECT_THAT(late->calls, ElementsAre("m: message again"));
  EXPECT_EQ(m->observers().size(), 1u);
  (void)raw;
}

TEST(ChoiceSubjectTest, SelectionKeepsValidIndexes) {
  struct Case {
    bool multi;
    std::vector<int64_t> given;
    std::vector<int64_t> want;
  };
  const Case cases[] = {{true, {5, -1, 1, 1}, {1}}, {true, {2, 0, 2}, {2, 0}}, {true, {}, {}},
                        {false, {0, 2, 7}, {2}},    {false, {1, 1}, {1}},      {true, {3}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    ChoiceOptions options;
    options.multiValue = c.multi;
    options.choices = std::vector<std::string>{"a", "b", "c"};
    auto s = std::make_shared<ChoiceSubject>("c", "", "", options);
    auto r = std::make_shared<Recorder>();
    s->attachObserver(r);
    s->setSelectedIndexes(c.given);
    EXPECT_EQ(s->getSelectedIndexes(), c.want);
    EXPECT_EQ(r->calls.size(), 1u);
  }
}

TEST(ChoiceSubjectTest, SetChoicesSelectsFirstOnlyWhenNothingSelected) {
  auto s = std::make_shared<ChoiceSubject>("c");
  auto r = std::make_shared<Recorder>();
  s->attachObserver(r);
  s->setChoices({"only"});
  EXPECT_THAT(s->getSelectedIndexes(), ElementsAre(0));
  EXPECT_THAT(r->calls, ElementsAre("c: choices [only]"));
  s->setChoices({});
  EXPECT_THAT(s->getSelectedIndexes(), ElementsAre(0));
  s->setSelectedIndexes(s->getSelectedIndexes());  // the argument may be the selection itself
  EXPECT_TRUE(s->getSelectedIndexes().empty());    // index 0 is beyond the empty list
}

TEST(ChoiceSubjectTest, SelectChoiceRunsCallbacksOfSelectedIndexes) {
  std::vector<std::string> ran;
  auto make = [&](std::string name) {
    return ChoiceCallback{[&ran, name](ChoiceSubject& s) { ran.push_back(name + ":" + s.getId()); },
                          name};
  };
  auto s = std::make_shared<ChoiceSubject>("c");
  s->setChoices({"a", "b", "c"});
  s->setCallbacks({make("first"), make("second")});
  s->setSelectedIndexes({2});
  s->selectChoice();
  EXPECT_TRUE(ran.empty());
  s->setSelectedIndexes({1, 0});
  s->selectChoice();
  EXPECT_THAT(ran, ElementsAre("second:c", "first:c"));
}

TEST(ChoiceSubjectTest, ResetKeepsCallbacks) {
  int runs = 0;
  ChoiceOptions options;
  options.multiValue = false;
  auto s = std::make_shared<ChoiceSubject>("c", "", "", options);
  s->setCallbacks({ChoiceCallback{[&](ChoiceSubject&) { ++runs; }, "cb"}});
  s->setChoices({"a"});
  s->setMessage("m");
  s->reset();
  EXPECT_TRUE(s->getChoices().empty());
  EXPECT_TRUE(s->getSelectedIndexes().empty());
  EXPECT_TRUE(s->getMultiValue());
  EXPECT_EQ(s->getMessage(), "");
  s->setChoices({"a"});
  s->selectChoice();
  EXPECT_EQ(runs, 1);
}

TEST(SubjectProxyTest, MirrorsSourcesAndClampsToItsOwnEnd) {
  FakeClock clock;
  auto source = progress_at(clock);
  source->setEnd(100);
  ProgressOptions options;
  options.clock = clock.clock();
  auto proxy = std::make_shared<ProgressSubjectProxy>("px", "", "", options);
  auto r = std::make_shared<Recorder>();
  proxy->attachObserver(r);
  source->attachObserver(proxy);
  source->setState(40);
  EXPECT_EQ(proxy->getState(), 0);  // its own end is still 0
  source->setEnd(100);
  source->setState(60);
  EXPECT_EQ(proxy->getEnd(), 100);
  EXPECT_EQ(proxy->getState(), 60);
  source->setMessage("copying", 5);
  EXPECT_EQ(proxy->getMessage(), "copying");
  EXPECT_EQ(proxy->getSeverity(), 5);
  EXPECT_EQ(r->last_reporter, static_cast<Reporter*>(proxy.get()));
  EXPECT_EQ(proxy->getClass(), "ProgressSubjectProxy");
  EXPECT_EQ(proxy->serializable().as_map().get("class")->str(), "ProgressSubjectProxy");
  EXPECT_FALSE(proxy->serializable().as_map().contains("choices"));
}

TEST(SubjectProxyTest, MirrorsChoicesAndResetKeepsThem) {
  auto source = std::make_shared<ChoiceSubject>("c");
  auto proxy = std::make_shared<ChoiceSubjectProxy>("px");
  source->attachObserver(proxy);
  source->setChoices({"a", "b"});
  source->setSelectedIndexes({1});
  EXPECT_THAT(proxy->getChoices(), ElementsAre("a", "b"));
  EXPECT_THAT(proxy->getSelectedIndexes(), ElementsAre(1));
  proxy->setMessage("m");
  proxy->reset();
  EXPECT_THAT(proxy->getChoices(), ElementsAre("a", "b"));
  EXPECT_EQ(proxy->getMessage(), "");
}

TEST(SubjectsObserverTest, AttachesToItsSubjects) {
  auto a = std::make_shared<MessageSubject>("a");
  auto b = std::make_shared<MessageSubject>("b");
  auto r = std::make_shared<Recorder>();
  r->setSubjects({a});
  r->addSubject(b);
  r->addSubject(b);
  EXPECT_EQ(r->getSubjects().size(), 2u);
  EXPECT_EQ(b->observers().size(), 1u);
  r->removeSubject(*a);
  a->setMessage("gone");
  b->setMessage("here");
  EXPECT_THAT(r->calls, ElementsAre("b: message here"));
  r->setSubjects({a});
  EXPECT_TRUE(b->observers().empty());
  EXPECT_EQ(a->observers().size(), 1u);
  // The list does not own its subjects.
  std::weak_ptr<MessageSubject> gone = a;
  a.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(r->getSubjects().empty());
}

}  // namespace
}  // namespace zorv
