#include "foundation/threads/keyed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zorv {
namespace {

// Per key: how many threads are inside the key's lock now, the most seen at
// once, and a plain counter that only the lock keeps from losing updates.
struct KeyState {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  long counter = 0;
};

void enter(KeyState& state) {
  int now = ++state.inside;
  int most = state.most.load();
  while (now > most && !state.most.compare_exchange_weak(most, now)) {
  }
  long seen = state.counter;
  std::this_thread::yield();  // widen the window a second holder would use
  state.counter = seen + 1;
  --state.inside;
}

TEST(KeyedMutex, FreesTheEntryAtTheLastUnlock) {
  KeyedMutex mutex;
  EXPECT_EQ(mutex.size(), 0u);
  {
    KeyedMutexLock lock(mutex, "host-1");
    EXPECT_EQ(mutex.size(), 1u);
  }
  EXPECT_EQ(mutex.size(), 0u);
  // Many distinct keys, one after the other: the registry never grows.
  for (int i = 0; i < 1000; ++i) {
    KeyedMutexLock lock(mutex, "host-" + std::to_string(i));
    ASSERT_EQ(mutex.size(), 1u);
  }
  EXPECT_EQ(mutex.size(), 0u);
}

TEST(KeyedMutex, KeepsTheEntryWhileAWaiterNeedsIt) {
  KeyedMutex mutex;
  std::promise<void> waiting;
  std::future<void> done;
  {
    KeyedMutexLock lock(mutex, "pool");
    done = std::async(std::launch::async, [&] {
      waiting.set_value();
      KeyedMutexLock second(mutex, "pool");
      EXPECT_EQ(mutex.size(), 1u);
    });
    waiting.get_future().wait();
    EXPECT_EQ(mutex.size(), 1u);
  }
  done.get();
  EXPECT_EQ(mutex.size(), 0u);
}

TEST(KeyedMutex, KeysAreIndependent) {
  KeyedMutex mutex;
  KeyedMutexLock held(mutex, "depot\nproduct-a");
  // Another key is free while the first is held: this thread would block
  // for good if the keys shared a lock.
  std::thread other([&] {
    KeyedMutexLock lock(mutex, "depot\nproduct-b");
    EXPECT_EQ(mutex.size(), 2u);
  });
  other.join();
  EXPECT_EQ(mutex.size(), 1u);
}

struct Contention {
  int threads;
  int keys;
  int rounds;
};

class KeyedMutexContention : public ::testing::TestWithParam<Contention> {};

TEST_P(KeyedMutexContention, ExcludesPerKeyAndEndsEmpty) {
  const Contention c = GetParam();
  KeyedMutex mutex;
  std::vector<KeyState> states(c.keys);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < c.rounds; ++r) {
        int k = (t + r) % c.keys;
        KeyedMutexLock lock(mutex, "key-" + std::to_string(k));
        enter(states[k]);
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  long total = 0;
  for (int k = 0; k < c.keys; ++k) {
    SCOPED_TRACE("key-" + std::to_string(k));
    EXPECT_EQ(states[k].most.load(), 1);
    total += states[k].counter;
  }
  EXPECT_EQ(total, long{c.threads} * c.rounds);
  EXPECT_EQ(mutex.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, KeyedMutexContention,
                         ::testing::Values(Contention{16, 1, 2000}, Contention{16, 3, 2000},
                                           Contention{32, 64, 500}));

}  // namespace
}  // namespace zorv
