// Throughput of one network interface, sampled once a second from
// "/proc/net/dev" by the counter's own thread. The rates may be read from
// any thread at any time; the owner stops the counter (or destroys it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/threads/mutex.h"

namespace zorv::system {

class NetworkPerformanceCounter {
 public:
  // Starts sampling at once. Throws ValueError "No interface given".
  explicit NetworkPerformanceCounter(std::string interface,
                                     std::chrono::milliseconds period = std::chrono::seconds(1));
  ~NetworkPerformanceCounter();
  NetworkPerformanceCounter(const NetworkPerformanceCounter&) = delete;
  NetworkPerformanceCounter& operator=(const NetworkPerformanceCounter&) = delete;

  double getBytesInPerSecond() const { return bytes_in_per_second_.load(); }
  double getBytesOutPerSecond() const { return bytes_out_per_second_.load(); }
  const std::string& interface() const { return interface_; }
  bool running() const { return running_.load(); }
  // Ends sampling; wakes the thread at once and joins it.
  void stop();

  // One sample (the thread calls this; tests too).
  void sample();
  // The receive and transmit byte counts of `interface` in one line of
  // "/proc/net/dev", or nullopt when the line is for another interface.
  static std::optional<std::pair<uint64_t, uint64_t>> parse_line(const std::string& line,
                                                                 const std::string& interface);

 private:
  void run();
  std::string interface_;
  std::chrono::milliseconds period_;
  std::atomic<double> bytes_in_per_second_{0.0};
  std::atomic<double> bytes_out_per_second_{0.0};
  std::atomic<bool> running_{false};
  uint64_t last_in_ = 0;
  uint64_t last_out_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
  Mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ ZORV_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace zorv::system
