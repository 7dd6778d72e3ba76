#include "backend/modification_tracking.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

struct Recorder : BackendModificationListener {
  Recorder(std::vector<std::string>& log, std::string name, bool fail = false)
      : log(log), name(std::move(name)), fail(fail) {}
  void objectInserted(Backend&, const Value& obj) override {
    log.push_back(name + " inserted");
    if (fail) throw std::runtime_error("listener failed");
  }
  void objectUpdated(Backend&, const Value&) override { log.push_back(name + " updated"); }
  void objectsDeleted(Backend&, const Value& objs) override { log.push_back(name + " deleted"); }
  void backendModified(Backend&) override { log.push_back(name + " modified"); }
  std::vector<std::string>& log;
  std::string name;
  bool fail;
};

using ModificationTrackingTest = StackTest;

TEST_F(ModificationTrackingTest, BaseOperationsFireEventsInOrder) {
  auto tracker = std::make_shared<ModificationTrackingBackend>(store);
  std::vector<std::string> log;
  auto a = std::make_shared<Recorder>(log, "a", /*fail=*/true);
  auto b = std::make_shared<Recorder>(log, "b");
  tracker->addBackendChangeListener(a);
  tracker->addBackendChangeListener(b);
  tracker->addBackendChangeListener(a);  // once only
  Value host = Value::map({{"type", "ZorvClient"}, {"id", "c1.dom.tld"}});
  tracker->call("host_insertObject", {{"host", host}});
  // a's failure is logged; a still gets backendModified, b gets both.
  EXPECT_EQ(log,
            (std::vector<std::string>{"a inserted", "b inserted", "a modified", "b modified"}));
  log.clear();
  tracker->call("host_getObjects");
  tracker->call("host_updateObject", {{"host", host}});
  tracker->call("host_deleteObjects", {{"hosts", Value::list({host})}});
  EXPECT_EQ(log, (std::vector<std::string>{"a updated", "b updated", "a modified", "b modified",
                                           "a deleted", "b deleted", "a modified", "b modified"}));
  log.clear();
  tracker->removeBackendChangeListener(*a);
  tracker->removeBackendChangeListener(*a);
  EXPECT_THROW(tracker->call("host_insertObject", {{"host", Value::map({{"type", "Nope"}})}}),
               Exception);
  EXPECT_TRUE(log.empty());  // a failing call fires nothing
}

TEST_F(ModificationTrackingTest, ExtendedOperationsBelowTheTrackerFireNothing) {
  auto tracker = std::make_shared<ModificationTrackingBackend>(stack);
  std::vector<std::string> log;
  tracker->addBackendChangeListener(std::make_shared<Recorder>(log, "a"));
  tracker->call("host_createObjects",
                {{"hosts", Value::map({{"type", "ZorvClient"}, {"id", "c1.dom.tld"}})}});
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(count("host"), 1u);
}

// A listener that removes itself and adds another while an event is delivered.
struct SelfRemover : BackendModificationListener {
  void backendModified(Backend& backend) override {
    auto& tracker = static_cast<ModificationTrackingBackend&>(backend);
    tracker.removeBackendChangeListener(*this);
    tracker.addBackendChangeListener(std::make_shared<BackendModificationListener>());
    ++calls;
  }
  int calls = 0;
};

TEST_F(ModificationTrackingTest, ListenersMayChangeTheListWhileNotified) {
  auto tracker = std::make_shared<ModificationTrackingBackend>(store);
  auto remover = std::make_shared<SelfRemover>();
  tracker->addBackendChangeListener(remover);
  tracker->call("host_insertObject",
                {{"host", Value::map({{"type", "ZorvClient"}, {"id", "c1.dom.tld"}})}});
  tracker->call("host_insertObject",
                {{"host", Value::map({{"type", "ZorvClient"}, {"id", "c2.dom.tld"}})}});
  EXPECT_EQ(remover->calls, 1);
  EXPECT_EQ(tracker->listeners().size(), 1u);
}

}  // namespace
}  // namespace zorv::backend
