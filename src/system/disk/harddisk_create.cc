// Creating a primary partition from a start and an end in megabytes,
// gigabytes, percent, sectors or listing units.
#include <cctype>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "system/disk/disk_internal.h"
#include "system/disk/harddisk.h"
#include "system/internal/text.h"

namespace zorv::system {

using disk_internal::logger;
using disk_internal::round_even;

namespace {

std::string type_id_for(const std::string& fs) {
  static const Pattern hex2("^[0-9a-f]{2}$");
  if (hex2.matches(fs)) return fs;
  for (const char* f : {"ext2", "ext3", "ext4", "xfs", "reiserfs", "reiser4", "linux"})
    if (fs == f) return "83";
  if (fs == "linux-swap") return "82";
  if (fs == "fat32") return "c";
  if (fs == "ntfs") return "7";
  throw ValueError(fmt::format("Filesystem '{}' not supported!", fs));
}

bool ends_with(const std::string& s, std::string_view e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

// Converts one value to a unit number of the working unit.
static int64_t to_units(const Harddisk& d, const std::string& value, bool sec) {
  size_t digits = 0;
  while (digits < value.size() && ascii_isdigit(value[digits])) ++digits;
  const auto n = [&]() -> double {
    if (digits == 0 || digits == value.size())
      throw ValueError(fmt::format("Invalid value '{}'", value));
    return static_cast<double>(std::stoll(value.substr(0, digits)));
  };
  const double bps = static_cast<double>(d.bytesPerSector);
  const double bpc = static_cast<double>(d.bytesPerCylinder);
  if (ends_with(value, "m") || ends_with(value, "mb"))
    return round_even(n() * 1048576.0 / (sec ? bps : bpc));
  if (ends_with(value, "g") || ends_with(value, "gb"))
    return round_even(n() * 1073741824.0 / (sec ? bps : bpc));
  if (ends_with(value, "%"))
    return round_even(n() / 100.0 * static_cast<double>(sec ? d.totalSectors : d.totalCylinders));
  if (ends_with(value, "s")) return sec ? static_cast<int64_t>(n()) : round_even(n() * bps / bpc);
  if (ends_with(value, "c")) return sec ? round_even(n() * bpc / bps) : static_cast<int64_t>(n());
  if (digits == 0 || digits != value.size())
    throw ValueError(fmt::format("Invalid value '{}'", value));
  const double v = static_cast<double>(std::stoll(value));
  return sec ? round_even(v * bpc / bps) : static_cast<int64_t>(v);
}

void Harddisk::createPartition(const Value& start, const Value& end, const Value& fs,
                               const Value& type, const Value& boot, const Value& lba,
                               const Value& number) {
  HookRun run("Harddisk_createPartition",
              {self(), HookValue(start), HookValue(end), HookValue(fs), HookValue(type),
               HookValue(boot), HookValue(lba)},
              Value(), 1);
  HookArgs& args = run.pre();
  try {
    std::string s = internal::lower(forceUnicode(args[1].value));
    std::string e = internal::lower(forceUnicode(args[2].value));
    const std::string fsname = internal::lower(forceUnicode(args[3].value));
    const std::string ptype = internal::lower(forceUnicode(args[4].value));
    const bool bootable = forceBool(args[5].value);
    const bool lbaflag = forceBool(args[6].value);
    const std::string type_id = type_id_for(fsname);
    if (ptype != "primary") throw ValueError(fmt::format("Type '{}' not supported!", ptype));
    std::erase(s, ' ');
    std::erase(e, ' ');
    const bool sec = blockAlignment;
    int64_t first = to_units(*this, s, sec);
    int64_t last = to_units(*this, e, sec);
    const auto report = [&] {
      args[1] = HookValue(Value(first));
      args[2] = HookValue(Value(last));
    };
    if (sec) {
      if (first % 2048 != 0) first += 2048 - first % 2048;
      last = last - last % 2048 + 2047;
      first = std::max<int64_t>(first, 2048);
      if (last >= totalSectors) last = totalSectors - 1;
    } else {
      first = std::max<int64_t>(first, 0);
      if (last >= totalCylinders) last = totalCylinders - 1;
    }
    report();
    int64_t num = number.is_null() ? 0 : forceInt(number);
    if (num == 0) num = static_cast<int64_t>(partitions.size()) + 1;
    const char* start_key = sec ? "secStart" : "cylStart";
    const char* end_key = sec ? "secEnd" : "cylEnd";
    for (const Value& rec : partitions) {
      const Value* rs = rec.get(start_key);
      const Value* rn = rec.get("number");
      if (!rs || !rn || !rs->is_int() || !rn->is_int()) continue;
      if (last <= rs->as_int() && rn->as_int() - 1 <= num) num = rn->as_int() - 1;
    }
    for (const Value& rec : partitions) {
      const Value* rn = rec.get("number");
      if (!rn || !rn->is_int()) continue;
      const Value* re = rec.get(end_key);
      const Value* rs = rec.get(start_key);
      if (rn->as_int() == num - 1 && re && re->is_int() && first <= re->as_int())
        first = re->as_int() + 1;
      if (rn->as_int() == num + 1 && rs && rs->is_int() && last >= rs->as_int())
        last = rs->as_int() - 1;
    }
    first = std::max<int64_t>(first, 2048);
    report();
    logger().info(
        "Creating partition on '{}': number: {}, type '{}', filesystem '{}', start: {} {}, end: "
        "{} {}.",
        device, num, ptype, fsname, first, sec ? "sec" : "cyl", last, sec ? "sec" : "cyl");
    if (num < 1 || num > 4) throw ValueError(fmt::format("Cannot create partition {}", num));
    const int64_t unit = sec ? bytesPerSector : bytesPerCylinder;
    Value rec = Value::map();
    rec["number"] = Value(num);
    rec[sec ? "secStart" : "cylStart"] = Value(first);
    rec[sec ? "secEnd" : "cylEnd"] = Value(last);
    rec[sec ? "secSize" : "cylSize"] = Value(last - first + 1);
    rec["start"] = Value(first * unit);
    rec["end"] = Value(last * unit);
    rec["size"] = Value((last - first + 1) * unit);
    rec["type"] = Value(type_id);
    rec["fs"] = Value(fsname);
    rec["boot"] = Value(bootable);
    rec["lba"] = Value(lbaflag);
    partitions.push_back(std::move(rec));
    writePartitionTable();
    readPartitionTable();
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  run.post(HookValue());
}

}  // namespace zorv::system
