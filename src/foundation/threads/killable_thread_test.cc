#include "foundation/threads/killable_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "foundation/errors.h"

namespace zorv {
namespace {

// Loops over its check point until something stops it, and records how it
// ended.
struct Looper {
  std::promise<void> running;
  std::promise<std::string> ended;

  std::shared_ptr<FunctionThread> make() {
    return std::make_shared<FunctionThread>([this](KillableThread& self) {
      running.set_value();
      try {
        for (int i = 0; i < 1000000; ++i) {
          self.checkStop();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ended.set_value("no stop");
      } catch (const ValueError&) {
        ended.set_value("ValueError");
      } catch (...) {
        ended.set_value("other");
        throw;
      }
    });
  }
};

TEST(KillableThreadTest, TerminateEndsTheThreadSilently) {
  Looper looper;
  auto thread = looper.make();
  thread->start();
  looper.running.get_future().wait();
  EXPECT_TRUE(thread->is_alive());
  thread->terminate();
  thread->join();
  EXPECT_FALSE(thread->is_alive());
  EXPECT_EQ(looper.ended.get_future().get(), "other");  // ThreadExit passed through
  EXPECT_FALSE(thread->stopRequested());
}

TEST(KillableThreadTest, RaiseExcRaisesTheKindAtTheCheckPoint) {
  Looper looper;
  auto thread = looper.make();
  thread->start();
  looper.running.get_future().wait();
  thread->raise_exc<ValueError>();
  thread->join();
  EXPECT_EQ(looper.ended.get_future().get(), "ValueError");
}

TEST(KillableThreadTest, PendingRequestIsVisibleAndLaterOneReplacesIt) {
  std::promise<void> placed;
  std::shared_future<void> placed_future = placed.get_future().share();
  std::promise<std::string> outcome;
  auto thread = std::make_shared<FunctionThread>([&](KillableThread& self) {
    placed_future.wait();
    try {
      self.checkStop();
      outcome.set_value("nothing");
    } catch (const KeyError&) {
      outcome.set_value("KeyError");
    } catch (const ValueError&) {
      outcome.set_value("ValueError");
    }
    self.checkStop();  // taken: nothing pending any more
  });
  thread->start();
  thread->raise_exc<ValueError>();
  thread->raise_exc<KeyError>();
  EXPECT_TRUE(thread->stopRequested());
  placed.set_value();
  EXPECT_EQ(outcome.get_future().get(), "KeyError");
  thread->join();
}

TEST(KillableThreadTest, RequestsToThreadsThatDoNotRunOnlyLog) {
  auto thread = std::make_shared<FunctionThread>([](KillableThread&) {});
  thread->terminate();  // never started
  thread->raise_exc<ValueError>();
  EXPECT_FALSE(thread->stopRequested());
  thread->start();
  thread->join();
  thread->terminate();  // ended
  EXPECT_FALSE(thread->stopRequested());
  try {
    thread->raise_exc(StopRequest{"instance", {}});
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "Only types can be raised (not instances)");
  }
}

TEST(KillableThreadTest, OwnerMayDropARunningThread) {
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
  std::promise<void> finished;
  std::weak_ptr<KillableThread> weak;
  {
    auto thread = std::make_shared<FunctionThread>([release_future, &finished](KillableThread&) {
      release_future.wait();
      finished.set_value();
    });
    weak = thread;
    thread->start();
  }
  EXPECT_FALSE(weak.expired());  // the running thread keeps its object
  release.set_value();
  finished.get_future().wait();
  for (int i = 0; i < 10000 && !weak.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(weak.expired());
}

TEST(KillableThreadTest, MustBeSharedAndStartedOnce) {
  FunctionThread plain([](KillableThread&) {});
  try {
    plain.start();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "A KillableThread must be owned by a std::shared_ptr to start");
  }
  auto thread = std::make_shared<FunctionThread>([](KillableThread&) {});
  thread->start();
  EXPECT_THROW(thread->start(), RuntimeError);
  thread->join();
}

TEST(KillableThreadTest, UncaughtErrorIsLogged) {
  testing::internal::CaptureStderr();
  auto thread = std::make_shared<FunctionThread>(
      [](KillableThread&) { throw BackendIOError("no route"); }, "probe");
  thread->start();
  thread->join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Exception in thread probe: Backend I/O error: no route"),
            std::string::npos);
}

}  // namespace
}  // namespace zorv
