#include "system/disk/disk_internal.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>

#include "foundation/value.h"
#include "system/disk/harddisk.h"

namespace zorv::system::disk_internal {

logging::Logger& logger() { return logging::get_logger("zorv.system.disk"); }

std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}-/)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string py_float(double v) { return Value(v).str(); }

bool wait_for_node(const std::string& path, bool present, int seconds) {
  for (int i = 0;; ++i) {
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists == present) return true;
    if (i >= seconds) return false;
    disk_sleep(std::chrono::seconds(1));
  }
}

std::string partition_path(const std::string& disk, int64_t number) {
  const bool digit = !disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back()));
  return disk + (digit ? "p" : "") + std::to_string(number);
}

int64_t round_even(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

}  // namespace zorv::system::disk_internal
