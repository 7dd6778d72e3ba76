// Bandwidth limiter of one repository. The transfer loop reports every block
// it moves; the limiter measures the speed, sleeps on the transferring thread
// while a fixed maximum or the dynamic limit applies, and answers the size of
// the next block. Owned by its repository and called from the one thread that
// transfers; in dynamic mode a traffic counter samples the default network
// interface on a thread of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zorv::depot {

// Traffic of one network interface in bytes per second.
class TrafficCounter {
 public:
  virtual ~TrafficCounter() = default;
  virtual double getBytesInPerSecond() const = 0;
  virtual double getBytesOutPerSecond() const = 0;
  virtual void stop() = 0;
};
// Makes the counter of the default interface; throws when there is none.
using CounterFactory = std::function<std::unique_ptr<TrafficCounter>()>;
// The system layer's performance counter on the default network interface.
std::unique_ptr<TrafficCounter> default_traffic_counter();

// Time source and sleep of the limiter (tests pass their own).
struct LimiterClock {
  std::function<double()> now;        // seconds
  std::function<void(double)> sleep;  // seconds
  static LimiterClock real();
};

class SpeedLimiter {
 public:
  static constexpr double _dynamic_bandwidth_threshold_limit = 0.75;
  static constexpr double _dynamic_bandwidth_threshold_no_limit = 0.95;
  static constexpr double _dynamic_bandwidth_limit_rate = 0.2;
  static constexpr int64_t _default_min_buffer_size = 16;
  static constexpr int64_t _default_max_buffer_size = 262144;
  static constexpr double kMinimumSpeed = 20000;  // bytes per second
  static constexpr double kWindow = 5;            // seconds

  explicit SpeedLimiter(int64_t min_buffer_size = _default_min_buffer_size,
                        int64_t max_buffer_size = _default_max_buffer_size);
  ~SpeedLimiter();
  SpeedLimiter(const SpeedLimiter&) = delete;
  SpeedLimiter& operator=(const SpeedLimiter&) = delete;

  // A negative maximum counts as 0 (no limit).
  void set_bandwidth(int64_t max_bandwidth = 0, bool dynamic = false);
  // "in" or "out". Starts the traffic counter in dynamic mode (up to five
  // attempts five seconds apart; all failing switches dynamic mode off).
  void transfer_started(std::string_view direction);
  void transfer_ended() {}
  // Stops the counter and forgets every measurement.
  void suspend();
  // Records a block of `bytes`, sleeps while a limit applies, and returns
  // the size of the next block. Never throws.
  int64_t limit(int64_t bytes);

  // Test seams.
  void set_clock(LimiterClock clock) { clock_ = std::move(clock); }
  void set_counter_factory(CounterFactory factory) { counter_factory_ = std::move(factory); }
  void set_counter_retry_pause(double seconds) { counter_retry_pause_ = seconds; }

  bool dynamic() const { return dynamic_; }
  int64_t max_bandwidth() const { return max_bandwidth_; }
  int64_t min_buffer_size() const { return min_buffer_size_; }
  int64_t max_buffer_size() const { return max_buffer_size_; }
  const std::string& transfer_direction() const { return transfer_direction_; }
  double current_speed() const { return current_speed_; }
  double average_speed() const { return average_speed_; }
  double recent_speed() const { return recent_speed_; }
  double dynamic_bandwidth_limit() const { return dynamic_bandwidth_limit_; }
  double bandwidth_sleep_time() const { return bandwidth_sleep_time_; }
  bool counter_running() const { return counter_ != nullptr; }

 private:
  void measure(double now, int64_t bytes);
  double network_usage();
  double update_dynamic_limit(double now);
  int64_t limiting_step(double now, int64_t block);
  void start_counter();
  void stop_counter();

  bool dynamic_ = false;
  int64_t max_bandwidth_ = 0;
  int64_t min_buffer_size_;
  int64_t max_buffer_size_;
  std::string transfer_direction_ = "out";
  std::unique_ptr<TrafficCounter> counter_;
  std::deque<std::pair<double, int64_t>> speed_data_;
  int64_t speed_data_sum_ = 0;
  // The blocks of the last second and the speed over them: the span the
  // traffic counter's figures cover.
  std::deque<std::pair<double, int64_t>> recent_data_;
  int64_t recent_sum_ = 0;
  double recent_speed_ = 0;
  double current_speed_ = 0;
  double average_speed_ = 0;
  std::map<double, std::pair<double, double>> network_usage_data_;
  double dynamic_bandwidth_limit_ = 0;
  double bandwidth_sleep_time_ = 0;
  // The pacing schedule: bytes moved since `pace_start_` under `pace_limit_`.
  double pace_start_ = 0;
  double pace_bytes_ = 0;
  double pace_limit_ = 0;
  double last_call_ = 0;

  LimiterClock clock_ = LimiterClock::real();
  CounterFactory counter_factory_ = default_traffic_counter;
  double counter_retry_pause_ = 5;
};

}  // namespace zorv::depot
