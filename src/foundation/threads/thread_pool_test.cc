#include "foundation/threads/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <set>

namespace zorv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const std::vector<std::shared_ptr<Worker>>& workers) {
  std::vector<std::string> out;
  for (const auto& w : workers) out.push_back(w->name());
  return out;
}

// A one-shot gate that jobs wait on.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void open() { promise.set_value(); }
  void wait() const { future.wait(); }
};

// Waits (bounded) until `n` workers of `pool` are busy.
void wait_busy(const ThreadPool& pool, size_t n) {
  for (int i = 0; i < 10000; ++i) {
    size_t busy = 0;
    for (const auto& w : pool.worker()) busy += w->busy() ? 1 : 0;
    if (busy == n) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "workers did not become busy";
}

TEST(ThreadPoolTest, StartsTwentyNamedWorkers) {
  ThreadPool pool;
  EXPECT_TRUE(pool.started());
  EXPECT_EQ(pool.size(), 20);
  auto workers = names(pool.worker());
  ASSERT_EQ(workers.size(), 20u);
  EXPECT_EQ(workers.front(), "1");
  EXPECT_EQ(workers.back(), "20");
  EXPECT_EQ(pool.usageCount(), 1);
}

TEST(ThreadPoolTest, StoppedPoolRefusesJobsUntilStarted) {
  ThreadPool pool(2, false);
  EXPECT_TRUE(pool.worker().empty());
  try {
    pool.addJob([] { return Value(1); });
    FAIL() << "no error";
  } catch (const ThreadPoolException& e) {
    EXPECT_EQ(e.message(), "Pool is not running.");
    EXPECT_STREQ(e.class_name(), "ThreadPoolException");
  }
  pool.start();
  std::promise<int64_t> got;
  pool.addJob([] { return Value(41 + 1); },
              [&](bool ok, const Value& result, std::exception_ptr) {
                got.set_value(ok ? result.as_int() : -1);
              });
  EXPECT_EQ(got.get_future().get(), 42);
}

TEST(ThreadPoolTest, InvalidSizeChangesNothing) {
  ThreadPool pool(3);
  for (int64_t size : {0, -4}) {
    SCOPED_TRACE(size);
    try {
      pool.adjustSize(size);
      FAIL() << "no error";
    } catch (const ThreadPoolException& e) {
      EXPECT_EQ(e.message(), "Threadpool size " + std::to_string(size) + " is invalid");
    }
    EXPECT_EQ(pool.worker().size(), 3u);
    EXPECT_EQ(pool.size(), 3);
  }
  EXPECT_THROW(ThreadPool(0), ThreadPoolException);
}

TEST(ThreadPoolTest, ShrinkingStopsIdleWorkersFirst) {
  struct Case {
    int64_t size;
    size_t kept_busy;
    size_t kept_idle;
  };
  // 20 workers, 3 of them busy.
  const Case cases[] = {{5, 3, 2}, {2, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ThreadPool pool(20);
    Gate gate;
    for (int i = 0; i < 3; ++i)
      pool.addJob([f = gate.future] {
        f.wait();
        return Value();
      });
    wait_busy(pool, 3);
    std::vector<std::string> busy, idle;
    for (const auto& w : pool.worker()) (w->busy() ? busy : idle).push_back(w->name());
    pool.adjustSize(c.size);
    // Idle ones go in list order, then busy ones: the last ones of each stay.
    std::set<std::string> kept(busy.end() - static_cast<long>(c.kept_busy), busy.end());
    kept.insert(idle.end() - static_cast<long>(c.kept_idle), idle.end());
    for (const auto& w : pool.worker()) EXPECT_TRUE(kept.count(w->name())) << w->name();
    EXPECT_EQ(pool.worker().size(), static_cast<size_t>(c.size));
    gate.open();
  }
}

TEST(ThreadPoolTest, GrowingNamesNewWorkersAfterTheListLength) {
  ThreadPool pool(2);
  pool.adjustSize(1);
  pool.adjustSize(3);
  // The names may repeat after a deletion.
  EXPECT_THAT(names(pool.worker()), ElementsAre("2", "2", "3"));
}

TEST(ThreadPoolTest, FailingJobReportsItsError) {
  ThreadPool pool(1);
  std::promise<std::tuple<bool, Value, std::string>> got;
  pool.addJob([]() -> Value { throw BackendIOError("disk gone"); },
              [&](bool ok, const Value& result, std::exception_ptr error) {
                std::string text;
                try {
                  std::rethrow_exception(error);
                } catch (const BackendIOError& e) {
                  text = e.message();
                }
                got.set_value({ok, result, text});
              });
  auto [ok, result, text] = got.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(result.is_null());
  EXPECT_EQ(text, "disk gone");
}

TEST(ThreadPoolTest, FailingCallbackIsLoggedAndTheWorkerGoesOn) {
  ThreadPool pool(1);
  testing::internal::CaptureStderr();
  pool.addJob([] { return Value(1); },
              [](bool, const Value&, std::exception_ptr) { throw ValueError("callback broke"); });
  std::promise<void> second;
  pool.addJob([] { return Value(2); },
              [&](bool ok, const Value&, std::exception_ptr) { second.set_value(); });
  second.get_future().wait();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Problem running callback: 'callback broke'"));
  EXPECT_EQ(names(pool.worker()), std::vector<std::string>{"1"});
  // Both jobs are marked done, the one with the failing callback included.
  pool.jobQueue()->join();
  EXPECT_EQ(pool.jobQueue()->unfinished(), 0u);
}

TEST(ThreadPoolTest, FreeOfLastUserStopsAndWaits) {
  ThreadPool pool(4);
  pool.increaseUsageCount();
  pool.free();
  EXPECT_TRUE(pool.started());
  pool.decreaseUsageCount();
  EXPECT_FALSE(pool.started());
  EXPECT_TRUE(pool.worker().empty());
  EXPECT_EQ(pool.usageCount(), 0);
}

TEST(ThreadPoolTest, StopFromAJobKeepsQueuedJobsForTheNextStart) {
  ThreadPool pool(1);
  Gate queued;
  std::promise<void> stopped;
  pool.addJob([&] {
    queued.wait();
    pool.stop();  // from the pool's own worker: must not wait for itself
    stopped.set_value();
    return Value();
  });
  std::atomic<int> later{0};
  pool.addJob([&] {
    ++later;
    return Value();
  });
  pool.addJob([&] {
    ++later;
    return Value();
  });
  queued.open();
  stopped.get_future().wait();
  EXPECT_FALSE(pool.started());
  EXPECT_EQ(pool.jobQueue()->size(), 2u);
  std::promise<void> done;
  pool.start();
  pool.addJob([&] {
    done.set_value();
    return Value();
  });
  done.get_future().wait();
  EXPECT_EQ(later.load(), 2);
}

TEST(ThreadPoolTest, GlobalPoolGrowsOnlyAndIsNeverReplaced) {
  auto first = getGlobalThreadPool(5);
  auto second = getGlobalThreadPool(10);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->worker().size(), 10u);
  EXPECT_EQ(second->usageCount(), 2);
  auto third = getGlobalThreadPool(3);
  EXPECT_EQ(third->worker().size(), 10u);
  EXPECT_EQ(third->usageCount(), 3);
  for (int i = 0; i < 3; ++i) third->free();
  EXPECT_FALSE(third->started());
  auto again = getGlobalThreadPool();
  EXPECT_EQ(again, first);
  EXPECT_FALSE(again->started());
  EXPECT_THROW(again->addJob([] { return Value(); }), ThreadPoolException);
}

}  // namespace
}  // namespace zorv
