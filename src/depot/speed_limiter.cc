#include "depot/speed_limiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "foundation/logging/logger.h"
#include "system/network/network.h"
#include "system/network/performance_counter.h"

namespace zorv::depot {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

const char* py_bool(bool b) { return b ? "True" : "False"; }

class SystemCounter : public TrafficCounter {
 public:
  explicit SystemCounter(const std::string& interface) : counter_(interface) {}
  double getBytesInPerSecond() const override { return counter_.getBytesInPerSecond(); }
  double getBytesOutPerSecond() const override { return counter_.getBytesOutPerSecond(); }
  void stop() override { counter_.stop(); }

 private:
  system::NetworkPerformanceCounter counter_;
};

// A pacing schedule that fell this far behind (a link slower than the
// limit) starts afresh instead of making up for it in one burst.
constexpr double kMaxBacklog = 1.0;

}  // namespace

std::unique_ptr<TrafficCounter> default_traffic_counter() {
  Value name = system::getDefaultNetworkInterfaceName();
  return std::make_unique<SystemCounter>(name.is_string() ? name.as_string() : std::string());
}

LimiterClock LimiterClock::real() {
  return {
      [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
      [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      }};
}

SpeedLimiter::SpeedLimiter(int64_t min_buffer_size, int64_t max_buffer_size)
    : min_buffer_size_(min_buffer_size), max_buffer_size_(max_buffer_size) {}

SpeedLimiter::~SpeedLimiter() { stop_counter(); }

void SpeedLimiter::set_bandwidth(int64_t max_bandwidth, bool dynamic) {
  log().info("Setting bandwidth limits to: max={:f} kByte/s, dynamic={}",
             static_cast<double>(max_bandwidth) / 1000, py_bool(dynamic));
  dynamic_ = dynamic;
  max_bandwidth_ = std::max<int64_t>(0, max_bandwidth);
}

void SpeedLimiter::transfer_started(std::string_view direction) {
  transfer_direction_ = std::string(direction);
  if (dynamic_) {
    if (!counter_) start_counter();
  } else if (counter_) {
    stop_counter();
  }
}

void SpeedLimiter::suspend() {
  stop_counter();
  transfer_direction_ = "out";
  speed_data_.clear();
  speed_data_sum_ = 0;
  recent_data_.clear();
  recent_sum_ = 0;
  recent_speed_ = 0;
  current_speed_ = 0;
  average_speed_ = 0;
  network_usage_data_.clear();
  dynamic_bandwidth_limit_ = 0;
  bandwidth_sleep_time_ = 0;
  pace_limit_ = 0;
}

void SpeedLimiter::start_counter() {
  stop_counter();
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    try {
      counter_ = counter_factory_();
      if (counter_) return;
      last_error = "no counter";
    } catch (const std::exception& e) {
      last_error = e.what();
    }
    log().debug("Setting dynamic bandwidth failed, waiting 5 sec and trying again.");
    clock_.sleep(counter_retry_pause_);
  }
  log().error("{}", last_error);
  log().error("Failed to enable dynamic bandwidth: {}", last_error);
  dynamic_ = false;
}

void SpeedLimiter::stop_counter() {
  if (!counter_) return;
  try {
    counter_->stop();
  } catch (const std::exception& e) {
    log().warning("Failed to stop NetworkPerformanceCounter: {}", e.what());
  }
  counter_.reset();
}

int64_t SpeedLimiter::limit(int64_t bytes) {
  double now = clock_.now();
  measure(now, bytes);
  if (!dynamic_ && max_bandwidth_ <= 0) return max_buffer_size_;
  return limiting_step(now, bytes);
}

void SpeedLimiter::measure(double now, int64_t bytes) {
  while (!speed_data_.empty() && now - speed_data_.front().first >= kWindow) {
    speed_data_sum_ -= speed_data_.front().second;
    speed_data_.pop_front();
  }
  double previous = speed_data_.empty() ? now - 0.5 : speed_data_.back().first;
  double first = speed_data_.empty() ? now : speed_data_.front().first;
  double sum = static_cast<double>(speed_data_sum_);
  speed_data_.emplace_back(now, bytes);
  speed_data_sum_ += bytes;
  if (first == now) first -= 0.5;
  average_speed_ = sum / (now - first);
  if (now - previous != 0) current_speed_ = static_cast<double>(bytes) / (now - previous);
  while (!recent_data_.empty() && now - recent_data_.front().first >= 1.0) {
    recent_sum_ -= recent_data_.front().second;
    recent_data_.pop_front();
  }
  recent_data_.emplace_back(now, bytes);
  recent_sum_ += bytes;
  double span = now - recent_data_.front().first;
  recent_speed_ = recent_data_.size() >= 2 && span > 0
                      ? static_cast<double>(recent_sum_ - recent_data_.front().second) / span
                      : 0;
}

double SpeedLimiter::network_usage() {
  if (!counter_) return 0;
  try {
    return transfer_direction_ == "out" ? counter_->getBytesOutPerSecond()
                                        : counter_->getBytesInPerSecond();
  } catch (const std::exception& e) {
    log().warning("NetworkPerformanceCounter failing: {}", e.what());
    return 0;
  }
}

double SpeedLimiter::update_dynamic_limit(double now) {
  double total = network_usage();
  if (total <= 0) {
    dynamic_bandwidth_limit_ = 0;
    return 0;
  }
  // This transfer's share of the interface traffic, both measured over the
  // last second. (The five-second average lags a transfer that speeds up
  // after a limit was lifted, which reads as other traffic on an idle link
  // and limits again; before the first measurement there is no share.)
  if (recent_speed_ <= 0) return dynamic_bandwidth_limit_;
  double usage = std::min(recent_speed_ / total, 1.0);
  network_usage_data_[now] = {total, usage};
  std::erase_if(network_usage_data_, [&](const auto& e) { return now - e.first > kWindow; });
  double sum_total = 0, sum_usage = 0;
  for (const auto& [t, sample] : network_usage_data_) {
    sum_total += sample.first;
    sum_usage += sample.second;
  }
  double n = static_cast<double>(network_usage_data_.size());
  double avg_total = sum_total / n, avg_usage = sum_usage / n;
  if (average_speed_ < kMinimumSpeed) {
    if (dynamic_bandwidth_limit_ != 0) {
      dynamic_bandwidth_limit_ = 0;
      log().debug(
          "Average usage {:0.1f}%, average total: {:0.2f}kByte/s, not limiting traffic because "
          "average speed is only {:0.2f}kByte/s",
          avg_usage * 100, avg_total / 1000, average_speed_ / 1000);
    }
    return dynamic_bandwidth_limit_;
  }
  if (avg_usage >= _dynamic_bandwidth_threshold_no_limit) {
    if (dynamic_bandwidth_limit_ != 0) {
      dynamic_bandwidth_limit_ = 0;
      log().debug(
          "Average usage {:0.1f}%, average total: {:0.2f}kByte/s, no other traffic detected, "
          "resetting dynamic limit (no limit)",
          avg_usage * 100, avg_total / 1000);
    }
    return dynamic_bandwidth_limit_;
  }
  if (avg_usage <= _dynamic_bandwidth_threshold_limit) {
    double candidate = std::max(avg_total * _dynamic_bandwidth_limit_rate, kMinimumSpeed);
    if (max_bandwidth_ > 0 && static_cast<double>(max_bandwidth_) < candidate) {
      log().debug("Not setting dynamic limit, which would be higher than the hard limit");
    } else {
      dynamic_bandwidth_limit_ = candidate;
      log().debug(
          "Average usage {:0.1f}%, average total: {:0.2f}kByte/s, other traffic detected, "
          "dynamically limiting bandwidth to {:0.2f}kByte/s",
          avg_usage * 100, avg_total / 1000, candidate / 1000);
    }
  }
  return dynamic_bandwidth_limit_;
}

// The sleep follows a schedule: the bytes moved since the limit took effect
// are due at start + bytes / limit, and the limiter sleeps until then. (An
// adjustment of the sleep by steps proportional to the measured speed of
// the last block oscillates on fast links between long and no sleeps and
// stays far from the limit; the schedule holds it and absorbs oversleeping.)
// The block size follows the sleep: it grows by 3 % (at least one byte)
// while the sleep is at most 0.2 s; when the sleep passes 0.3 s it shrinks by
// the factor 1.1 and at least to what the limit moves in 0.3 s, so that the
// next sleeps are short again. The long sleep itself is kept: cutting it
// would let the transfer run ahead of the limit.
int64_t SpeedLimiter::limiting_step(double now, int64_t block) {
  double limit = static_cast<double>(max_bandwidth_);
  if (dynamic_) {
    limit = update_dynamic_limit(now);
    if (max_bandwidth_ > 0 && (limit <= 0 || limit > static_cast<double>(max_bandwidth_)))
      limit = static_cast<double>(max_bandwidth_);
  }
  if (limit <= 0) {
    pace_limit_ = 0;
    return max_buffer_size_;
  }
  int64_t b = block;
  if (current_speed_ > 0) {
    if (limit != pace_limit_ || now - last_call_ > kMaxBacklog) {
      pace_limit_ = limit;
      pace_start_ = now;
      pace_bytes_ = 0;
    }
    pace_bytes_ += static_cast<double>(block);
    double sleep = pace_start_ + pace_bytes_ / limit - now;
    if (sleep < -kMaxBacklog) {
      pace_start_ = now;
      pace_bytes_ = 0;
    }
    bandwidth_sleep_time_ = sleep <= 0 ? 1e-06 : sleep;
    if (bandwidth_sleep_time_ <= 0.2) {
      b = std::max(static_cast<int64_t>(static_cast<double>(b) * 1.03), b + 1);
    } else if (bandwidth_sleep_time_ > 0.3) {
      b = std::min(static_cast<int64_t>(static_cast<double>(b) / 1.1),
                   static_cast<int64_t>(limit * 0.3));
    }
    b = std::clamp(b, min_buffer_size_, max_buffer_size_);
    if (log().is_enabled_for(logging::DEBUG))
      log().debug(
          "Transfer speed {:0.2f}kByte/s, limit: {:0.2f}kByte/s, sleep time: {:0.6f}, "
          "buffer size: {}",
          current_speed_ / 1000, limit / 1000, bandwidth_sleep_time_, b);
  } else {
    bandwidth_sleep_time_ = 1e-06;
  }
  // Behind the schedule there is nothing to wait for (the sleep time shows
  // 1e-06 as before, but the call into the kernel is saved).
  if (bandwidth_sleep_time_ > 1e-06) clock_.sleep(bandwidth_sleep_time_);
  last_call_ = clock_.now();
  return b;
}

}  // namespace zorv::depot
