#include "foundation/common/time_stamps.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include "foundation/errors.h"

namespace zorv::common {

namespace {

std::string format_tm(const std::tm& tm, bool date_only) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, date_only ? "%Y-%m-%d" : "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string timestamp(double secs, bool date_only) {
  if (!std::isfinite(secs)) throw ValueError("Invalid time stamp: " + std::to_string(secs));
  std::time_t t = secs == 0 ? std::time(nullptr) : static_cast<std::time_t>(std::floor(secs));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) throw ValueError("Time stamp out of range");
  return format_tm(tm, date_only);
}

std::string utc_timestamp(bool date_only) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format_tm(tm, date_only);
}

double unix_timestamp(bool millis, double add_seconds) {
  double t = now_seconds() + add_seconds;
  return millis ? t * 1000 : t;
}

std::string secure_random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError("Secure random source failed");
    }
    filled += static_cast<size_t>(n);
  }
  return out;
}

std::string to_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string generate_zorv_host_key() { return to_hex(secure_random_bytes(16)); }

}  // namespace zorv::common
