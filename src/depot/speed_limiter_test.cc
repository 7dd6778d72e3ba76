#include "depot/speed_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zorv::depot {
namespace {

// A virtual clock: sleeping advances it; the link moves `link_rate` bytes
// per second.
struct VirtualTime {
  double now = 1000;
  std::vector<double> sleeps;
  LimiterClock clock() {
    return {[this] { return now; },
            [this](double s) {
              sleeps.push_back(s);
              now += s;
            }};
  }
};

class FakeCounter : public TrafficCounter {
 public:
  explicit FakeCounter(double* rate) : rate_(rate) {}
  double getBytesInPerSecond() const override { return *rate_; }
  double getBytesOutPerSecond() const override { return *rate_; }
  void stop() override {}

 private:
  double* rate_;
};

// Moves `total` bytes over a link of `link_rate` through the limiter;
// returns the virtual seconds it took.
double run_transfer(SpeedLimiter& limiter, VirtualTime& t, int64_t total, double link_rate,
                    int64_t* largest_block = nullptr) {
  double start = t.now;
  int64_t block = 32000, moved = 0, largest = 0;
  while (moved < total) {
    int64_t n = std::min(block, total - moved);
    t.now += static_cast<double>(n) / link_rate + 20e-6;
    moved += n;
    block = limiter.limit(n);
    largest = std::max(largest, block);
  }
  if (largest_block) *largest_block = largest;
  return t.now - start;
}

TEST(SpeedLimiterTest, WithoutLimitAnswersTheLargestBlockAndNeverSleeps) {
  VirtualTime t;
  SpeedLimiter limiter;
  limiter.set_clock(t.clock());
  for (int64_t n : {1, 32000, 262144, 5}) EXPECT_EQ(limiter.limit(n), 262144);
  EXPECT_TRUE(t.sleeps.empty());
}

TEST(SpeedLimiterTest, HoldsAFixedRateOnAFastLink) {
  // The rate a fast link must be held to, in bytes per second, and the
  // bytes moved: the whole run must take bytes / rate within 1 %.
  struct Case {
    double limit;
    int64_t total;
  };
  const Case cases[] = {{10e6, 20000000}, {20e6, 200000000}, {5e6, 50000000},
                        {1e6, 4000000},   {100000, 1000000}, {20000, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    VirtualTime t;
    SpeedLimiter limiter;
    limiter.set_clock(t.clock());
    limiter.set_bandwidth(static_cast<int64_t>(c.limit));
    double seconds = run_transfer(limiter, t, c.total, 1e9);
    EXPECT_NEAR(static_cast<double>(c.total) / seconds, c.limit, c.limit * 0.01);
    // Only the first block, sized before the limit was known, sleeps long.
    for (size_t i = 1; i < t.sleeps.size(); ++i) EXPECT_LE(t.sleeps[i], 0.3);
  }
}

TEST(SpeedLimiterTest, LinkSlowerThanTheLimitIsNotSlowedFurther) {
  VirtualTime t;
  SpeedLimiter limiter;
  limiter.set_clock(t.clock());
  limiter.set_bandwidth(50000000);
  int64_t largest = 0;
  double seconds = run_transfer(limiter, t, 100000000, 10e6, &largest);
  EXPECT_NEAR(100000000 / seconds, 10e6, 10e6 * 0.01);
  EXPECT_EQ(largest, 262144);
}

TEST(SpeedLimiterTest, BlocksShrinkUnderLongSleepsAndGrowAgainByAtLeastOneByte) {
  VirtualTime t;
  SpeedLimiter limiter;
  limiter.set_clock(t.clock());
  limiter.set_bandwidth(10000);
  t.now += 1e-3;
  // 32000 bytes at 10000 bytes per second: 3.2 s, and the block shrinks to
  // what the limit moves in 0.3 s.
  int64_t block = limiter.limit(32000);
  EXPECT_NEAR(t.sleeps.back(), 3.2, 0.01);
  EXPECT_EQ(block, 3000);
  t.now += 1e-3;
  EXPECT_EQ(limiter.limit(block), 3000);  // a sleep of 0.3 s keeps the block
  limiter.set_bandwidth(20);              // 20 bytes per second: the smallest block
  for (int i = 0; i < 3; ++i) {
    t.now += 1e-5;
    block = limiter.limit(block);
  }
  EXPECT_EQ(block, 16);
  limiter.set_bandwidth(1000000);
  for (int i = 0; i < 5; ++i) {
    t.now += 1e-5;
    int64_t next = limiter.limit(block);
    EXPECT_GE(next, block + 1);
    block = next;
  }
  EXPECT_EQ(block, 21);
}

TEST(SpeedLimiterTest, SuspendForgetsMeasurements) {
  VirtualTime t;
  SpeedLimiter limiter;
  limiter.set_clock(t.clock());
  limiter.set_bandwidth(1000);
  limiter.transfer_started("in");
  t.now += 0.1;
  (void)limiter.limit(5000);
  EXPECT_GT(limiter.current_speed(), 0);
  EXPECT_GT(limiter.bandwidth_sleep_time(), 0);
  limiter.suspend();
  EXPECT_EQ(limiter.current_speed(), 0);
  EXPECT_EQ(limiter.average_speed(), 0);
  EXPECT_EQ(limiter.bandwidth_sleep_time(), 0);
  EXPECT_EQ(limiter.transfer_direction(), "out");
  limiter.set_bandwidth(-5);
  EXPECT_EQ(limiter.max_bandwidth(), 0);
}

TEST(SpeedLimiterTest, DynamicLimitFollowsOtherTraffic) {
  struct Case {
    const char* what;
    double other_rate;  // other traffic on the interface, bytes per second
    double link_rate;   // what the link gives this transfer
    int64_t max_bandwidth;
    double want_limit;
    bool settles;  // false: held at the floor, the transfer's average dips
                   // below the floor and lifts the limit again; the
                   // highest limit set is checked instead of the last
  };
  const Case cases[] = {
      {"alone on the link", 0, 1e6, 0, 0, true},
      {"other traffic: a fifth of the total", 9e6, 1e6, 0, 2e6, true},
      {"other traffic: the floor of 20000", 30000, 30000, 0, 20000, false},
      {"too slow to limit", 10e6, 15000, 0, 0, true},
      {"dynamic limit above the hard limit", 9e6, 1e6, 500000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualTime t;
    double interface_rate = 0;
    SpeedLimiter limiter;
    limiter.set_clock(t.clock());
    limiter.set_counter_factory([&] { return std::make_unique<FakeCounter>(&interface_rate); });
    limiter.set_bandwidth(c.max_bandwidth, true);
    limiter.transfer_started("in");
    ASSERT_TRUE(limiter.counter_running());
    // Blocks of 1000 bytes for six seconds; the interface carries the other
    // traffic and this transfer at the rate it really had (sleeps included).
    // The counter publishes the traffic of the last whole second, as the
    // system layer's sampler does.
    interface_rate = 0;
    double highest = 0;
    double end = t.now + 6;
    double second = t.now + 1, bytes_this_second = 0;
    while (t.now < end) {
      t.now += 1000 / c.link_rate;
      (void)limiter.limit(1000);
      bytes_this_second += 1000;
      while (t.now >= second) {
        interface_rate = c.other_rate + bytes_this_second;
        bytes_this_second = 0;
        second += 1;
      }
      if (t.now > end - 4) highest = std::max(highest, limiter.dynamic_bandwidth_limit());
    }
    double got = c.settles ? limiter.dynamic_bandwidth_limit() : highest;
    EXPECT_NEAR(got, c.want_limit, c.want_limit * 0.05 + 1);
  }
}

TEST(SpeedLimiterTest, WithoutDefaultInterfaceGivesUpAfterFiveAttempts) {
  VirtualTime t;
  int attempts = 0;
  SpeedLimiter limiter;
  limiter.set_clock(t.clock());
  limiter.set_counter_factory([&]() -> std::unique_ptr<TrafficCounter> {
    ++attempts;
    throw std::runtime_error("No interface given");
  });
  limiter.set_bandwidth(0, true);
  limiter.transfer_started("in");
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(t.sleeps, std::vector<double>(5, 5.0));
  EXPECT_FALSE(limiter.dynamic());
  limiter.transfer_started("in");
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(limiter.limit(1000), 262144);
}

}  // namespace
}  // namespace zorv::depot
