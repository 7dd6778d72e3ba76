#include "system/network/performance_counter.h"

#include <cctype>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "foundation/threads/mutex.h"
#include "system/internal/text.h"
#include "system/system_paths.h"

namespace zorv::system {

NetworkPerformanceCounter::NetworkPerformanceCounter(std::string interface,
                                                     std::chrono::milliseconds period)
    : interface_(std::move(interface)), period_(period) {
  if (interface_.empty()) throw ValueError("No interface given");
  thread_ = std::thread([this] { run(); });
}

NetworkPerformanceCounter::~NetworkPerformanceCounter() { stop(); }

void NetworkPerformanceCounter::stop() {
  {
    MutexLock lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NetworkPerformanceCounter::run() {
  running_ = true;
  UniqueLock lock(mutex_);
  while (!stopped_) {
    lock.unlock();
    try {
      sample();
    } catch (...) {
      // An unreadable sample leaves the last rates in place.
    }
    lock.lock();
    lock.wait_for(wake_, period_, [this]() ZORV_REQUIRES(mutex_) { return stopped_; });
  }
  running_ = false;
}

std::optional<std::pair<uint64_t, uint64_t>> NetworkPerformanceCounter::parse_line(
    const std::string& raw, const std::string& interface) {
  std::string line = internal::trim(raw);
  size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Large counters may follow the colon without a blank.
  if (internal::trim(line.substr(0, colon)) != interface) return std::nullopt;
  auto numbers = internal::split_ws(line.substr(colon + 1));
  if (numbers.size() != 16) return std::nullopt;
  for (const auto& n : numbers)
    for (char c : n)
      if (!ascii_isdigit(c)) return std::nullopt;
  return std::make_pair(std::stoull(numbers[0]), std::stoull(numbers[8]));
}

void NetworkPerformanceCounter::sample() {
  std::optional<std::pair<uint64_t, uint64_t>> counts;
  for (const auto& line : internal::read_lines(system_path(SystemLayerPath::kProcNetDev))) {
    counts = parse_line(line, interface_);
    if (counts) break;
  }
  if (!counts) return;
  auto now = std::chrono::steady_clock::now();
  double elapsed = last_time_ ? std::chrono::duration<double>(now - *last_time_).count() : 1.0;
  if (elapsed <= 0) elapsed = 1.0;
  auto rate = [&](uint64_t count, uint64_t last) {
    double r = (static_cast<double>(count) - static_cast<double>(last)) / elapsed;
    return r < 0 ? 0.0 : r;
  };
  if (last_in_ != 0) bytes_in_per_second_ = rate(counts->first, last_in_);
  if (last_out_ != 0) bytes_out_per_second_ = rate(counts->second, last_out_);
  last_in_ = counts->first;
  last_out_ = counts->second;
  last_time_ = now;
}

}  // namespace zorv::system
