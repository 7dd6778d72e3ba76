#include "system/disk/disk_internal.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>

#include "foundation/errors.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/value.h"
#include "system/disk/harddisk.h"
#include "system/internal/text.h"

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
  const bool digit = !disk.empty() && ascii_isdigit(disk.back());
  return disk + (digit ? "p" : "") + std::to_string(number);
}

int64_t round_even(double v) {
  const double r = std::nearbyint(v);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}

std::optional<Value> parse_cylinder_partition_line(const std::string& line,
                                                   const std::string& device,
                                                   int64_t bytes_per_cylinder) {
  const Pattern part_re("^(" + regex_escape(device) + kPartTail);
  const auto unreadable = [&] {
    return RuntimeError(fmt::format("Unable to read partition table of disk '{}'", device));
  };
  auto m = part_re.search(line);
  if (!m) throw unreadable();
  const auto g = [&](int i) { return std::string((*m)[i].value_or("")); };
  if (g(5).empty()) return std::nullopt;
  const auto number = [&](int i) { return read_int64<RuntimeError>(g(i), unreadable().what()); };
  const int64_t start = number(4), end = number(5), count = number(6), index = number(2);
  const auto bytes = [&](std::optional<int64_t> cylinders) {
    auto b = cylinders ? checked_multiply(*cylinders, bytes_per_cylinder) : std::nullopt;
    if (!b) throw unreadable();
    return *b;
  };
  const std::string type = internal::lower(g(8));
  std::string fs = "unknown";
  if (type == "b" || type == "c" || type == "e") fs = "fat32";
  if (type == "7") fs = "ntfs";
  Value rec = Value::map();
  rec["device"] = Value(g(1) + g(2));
  rec["number"] = Value(index);
  rec["cylStart"] = Value(start);
  rec["cylEnd"] = Value(end);
  rec["cylSize"] = Value(count);
  rec["start"] = Value(bytes(start));
  rec["end"] = Value(bytes(checked_add(end, 1)));
  rec["size"] = Value(bytes(count));
  rec["type"] = Value(type);
  rec["fs"] = Value(fs);
  rec["boot"] = Value(g(3) == "*");
  return rec;
}

std::optional<SectorLine> parse_sector_partition_line(const std::string& line,
                                                      const std::string& device) {
  const Pattern part_re("^" + regex_escape(device) + "p*" + std::string(kPartTail).substr(3));
  const std::string unreadable =
      fmt::format("Unable to read partition table (sectors) of disk '{}'", device);
  auto m = part_re.search(line);
  if (!m) throw RuntimeError(unreadable);
  const auto g = [&](int i) { return std::string((*m)[i].value_or("")); };
  if (g(4).empty()) return std::nullopt;
  SectorLine out;
  out.number = read_int64<RuntimeError>(g(1), unreadable);
  out.start = read_int64<RuntimeError>(g(3), unreadable);
  out.end = read_int64<RuntimeError>(g(4), unreadable);
  out.size = read_int64<RuntimeError>(g(5), unreadable);
  return out;
}

std::optional<int64_t> parse_sfdisk_size_line(const std::string& line) {
  const std::string t = internal::trim(line);
  if (!is_ascii_digits(t)) return std::nullopt;
  auto kib = parse_int64(t);
  return kib ? checked_multiply(*kib, 1024) : std::nullopt;
}

}  // namespace zorv::system::disk_internal
