// Harddisk: construction, reading and writing the partition table,
// deleting, mounting and unmounting partitions.
#include "system/disk/harddisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "system/disk/disk_internal.h"
#include "system/internal/text.h"
#include "system/mount/mount.h"
#include "system/process/execute.h"

namespace zorv::system {

using disk_internal::logger;
using internal::lower;
using internal::trim;

DiskEnvironment& disk_environment() {
  static DiskEnvironment* env = new DiskEnvironment;
  return *env;
}

void disk_sleep(std::chrono::milliseconds ms) {
  auto& env = disk_environment();
  if (env.sleep) {
    env.sleep(ms);
  } else {
    std::this_thread::sleep_for(ms);
  }
}

std::shared_ptr<Harddisk> Harddisk::bare(const Value& device) {
  return std::shared_ptr<Harddisk>(new Harddisk(forceUnicode(device)));
}

std::shared_ptr<Harddisk> Harddisk::create(const Value& device) {
  auto disk = bare(device);
  disk->useBIOSGeometry();
  disk->readPartitionTable();
  disk->readRotational();
  return disk;
}

HookValue Harddisk::self() { return HookValue::of<Harddisk>(weak_from_this().lock()); }

Environment Harddisk::toolEnv(bool c_locale, bool preload) const {
  Environment env;
  if (c_locale) env.emplace("LC_ALL", "C");
  if (preload && !ldPreload.is_null()) env["LD_PRELOAD"] = ldPreload.str();
  return env;
}

std::vector<std::string> Harddisk::runTool(const std::vector<std::string>& argv, bool c_locale,
                                           bool accept1, bool preload,
                                           const std::string& stdin_data) {
  ExecuteOptions options;
  options.env = toolEnv(c_locale, preload);
  if (accept1) options.ignoreExitCode.codes.insert(1);
  options.stdin_data = stdin_data;
  return execute_argv(argv, options);
}

void Harddisk::setDosCompatibility(const Value& comp) { dosCompatibility = forceBool(comp); }
void Harddisk::setBlockAlignment(const Value& align) { blockAlignment = forceBool(align); }
Value Harddisk::getBusType() { return getBlockDeviceBusType(Value(device)); }
Value Harddisk::getControllerInfo() { return getBlockDeviceContollerInfo(Value(device)); }

void Harddisk::useBIOSGeometry() {
  try {
    execute_argv({"modprobe", "edd"});
  } catch (const std::exception& e) {
    logger().debug("{}", e.what());
    return;
  }
  if (disk_environment().is_64bit) {
    logger().info("Don't load geo_override.so on 64bit architecture.");
    return;
  }
  logger().info("Using geo_override.so for all disks.");
  ldPreload = Value("/usr/local/lib/geo_override.so");
}

void Harddisk::readRotational() {
  try {
    const std::vector<std::string> parts = internal::split(device, '/');
    std::string name;
    const std::string& root = disk_environment().sys_block;
    if (parts.size() > 3) {
      if (lower(parts[2]) != "cciss") {
        logger().error("Unknown device, fallback to default: rotational");
        return;
      }
      logger().info("Special device (cciss) detected");
      for (size_t i = 2; i < parts.size(); ++i) name += (i > 2 ? "!" : "") + parts[i];
      struct stat st;
      if (::stat((root + "/" + name + "/queue/rotational").c_str(), &st) != 0) {
        throw RuntimeError(fmt::format("Device '{}' not found", name));
      }
    } else {
      if (parts.size() < 3) throw ValueError(fmt::format("Bad device '{}'", device));
      name = parts[2];
    }
    for (const std::string& line : internal::read_lines(root + "/" + name + "/queue/rotational")) {
      const std::string t = trim(line);
      if (!is_ascii_digits(t)) continue;
      rotational = std::stoll(t) != 0;
      break;
    }
  } catch (const std::exception& e) {
    logger().error("Checking if the device {} is rotational failed: {}", device, e.what());
  }
}

void Harddisk::setDiskLabelType(const Value& value) {
  const std::string l = lower(forceUnicode(value));
  static const char* kLabels[] = {"bsd", "gpt", "loop", "mac", "mips", "msdos", "pc98", "sun"};
  if (std::find_if(std::begin(kLabels), std::end(kLabels), [&](const char* k) { return l == k; }) ==
      std::end(kLabels)) {
    throw ValueError(fmt::format("Unknown disk label '{}'", l));
  }
  label = Value(l);
}

void Harddisk::readPartitionTable() {
  run_hooked(
      "Harddisk_readPartitionTable", {self()},
      [&](HookArgs&) {
        readTableWork();
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::readTableWork() {
  partitions.clear();
  geometryRead_ = false;
  const std::string sfdisk = which("sfdisk");
  bool sized = false;
  for (const std::string& line : runTool({sfdisk, "--no-reread", "-s", device}, true, true)) {
    const std::string t = trim(line);
    if (!is_ascii_digits(t)) continue;
    auto bytes = disk_internal::parse_sfdisk_size_line(t);
    if (!bytes)
      throw RuntimeError(fmt::format("Unable to read partition table of disk '{}'", device));
    size = *bytes;
    sized = true;
  }
  // A disk that cannot be read is an error, never an empty disk.
  if (!sized) throw RuntimeError(fmt::format("Unable to get size of disk '{}'", device));
  logger().info("Size of disk '{}': {} Byte / {} MB", device, size,
                disk_internal::py_float(static_cast<double>(size) / 1000000.0));
  std::vector<std::string> listing = runTool({sfdisk, "--no-reread", "-l", device}, true, false);
  const bool any = std::any_of(listing.begin(), listing.end(),
                               [](const std::string& l) { return l.rfind("/dev", 0) == 0; });
  // Reading never writes: a disk without a table stays as it is.
  if (!any) logger().notice("No partition table found on disk '{}'", device);
  parsePlainListing(listing);
  parseSectorListing(runTool({sfdisk, "--no-reread", "-uS", "-l", device}, true, false));
}

void Harddisk::parsePlainListing(const std::vector<std::string>& lines) {
  static const Pattern geometry_re(
      R"([ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+cylinders,[ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+heads,[ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+sectors)");
  static const Pattern units_re(
      R"(sectors[ \t\n\r\f\x0b]+of[ \t\n\r\f\x0b]+[0-9][ \t\n\r\f\x0b]+.[ \t\n\r\f\x0b]+[0-9]+[ \t\n\r\f\x0b]+.[ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+bytes)");
  static const Pattern ident_re(R"(^disk identifier:[ \t\n\r\f\x0b]*([^ \t\n\r\f\x0b]+))");
  static const Pattern labeltype_re(R"(^disklabel type:[ \t\n\r\f\x0b]*([^ \t\n\r\f\x0b]+))");
  for (const std::string& raw : lines) {
    const std::string line = trim(raw);
    const std::string low = lower(line);
    if (low.rfind("disk", 0) == 0) {
      if (auto m = ident_re.search(low)) diskIdentifier_ = std::string(*(*m)[1]);
      if (auto m = labeltype_re.search(low)) labelType_ = std::string(*(*m)[1]);
      if (geometryRead_) continue;
      for (const std::string& g : runTool({which("sfdisk"), "-g", device}, false, false, false)) {
        if (trim(g).empty()) continue;
        logger().notice("geometryLine : {}", g);
        auto m = geometry_re.search(g);
        const std::string error = fmt::format("Unable to get geometry for disk '{}'", device);
        if (!m) throw RuntimeError(error);
        cylinders = read_int64<RuntimeError>(*(*m)[1], error);
        heads = read_int64<RuntimeError>(*(*m)[2], error);
        sectors = read_int64<RuntimeError>(*(*m)[3], error);
        totalCylinders = cylinders;
      }
      geometryRead_ = true;
    } else if (low.rfind("units", 0) == 0) {
      auto m = units_re.search(line);
      const std::string error = fmt::format("Unable to get bytes/cylinder for disk '{}'", device);
      if (!m) throw RuntimeError(error);
      bytesPerCylinder = read_int64<RuntimeError>(*(*m)[1], error);
      totalCylinders = bytesPerCylinder > 0 ? size / bytesPerCylinder : 0;
      logger().info("Total cylinders of disk '{}': {}, {} bytes per cylinder", device,
                    totalCylinders, bytesPerCylinder);
    } else if (line.rfind(device, 0) == 0) {
      auto parsed = disk_internal::parse_cylinder_partition_line(line, device, bytesPerCylinder);
      if (!parsed) continue;
      Value rec = std::move(*parsed);
      const std::string dev = rec["device"].as_string();
      const std::string type = rec["type"].as_string();
      std::string fs = rec["fs"].as_string();
      logger().debug("Trying using Blkid");
      try {
        ExecuteOptions options;
        for (const std::string& out :
             execute_argv({which("blkid"), "-o", "value", "-s", "TYPE", dev}, options)) {
          if (trim(out).empty()) continue;
          fs = trim(out);
          logger().debug("Found filesystem: {} with blkid tool, using now this filesystemtype.",
                         fs);
        }
      } catch (const CommandNotFoundException&) {
        throw;
      } catch (const std::exception&) {
        // No file system found: the type's guess stays.
      }
      rec["fs"] = Value(fs);
      const int64_t start = rec["cylStart"].as_int(), end = rec["cylEnd"].as_int(),
                    count = rec["cylSize"].as_int();
      const auto mb = [](int64_t b) { return disk_internal::py_float(b / 1048576.0); };
      logger().debug(
          "Partition found =>>> number: {}, start: {} MB ({} cyl), end: {} MB ({} cyl), size: {} "
          "MB ({} cyl), type: {}, fs: {}, boot: {}",
          rec["number"].as_int(), mb(rec["start"].as_int()), start, mb(rec["end"].as_int()), end,
          mb(rec["size"].as_int()), count, type, fs, rec["boot"].as_bool() ? "True" : "False");
      partitions.push_back(std::move(rec));
      logger().debug("Waiting for device '{}' to appear", dev);
      if (disk_internal::wait_for_node(dev, true, 15)) {
        logger().debug("Device '{}' found", dev);
      } else {
        logger().warning("Device '{}' not found", dev);
      }
    }
  }
}

void Harddisk::parseSectorListing(const std::vector<std::string>& lines) {
  static const Pattern units_re(
      R"(sectors[ \t\n\r\f\x0b]+of[ \t\n\r\f\x0b]+[0-9][ \t\n\r\f\x0b]+.[ \t\n\r\f\x0b]+[0-9]+[ \t\n\r\f\x0b]+.[ \t\n\r\f\x0b]+([0-9]+)[ \t\n\r\f\x0b]+bytes)");
  for (const std::string& raw : lines) {
    const std::string line = trim(raw);
    if (lower(line).rfind("units", 0) == 0) {
      auto m = units_re.search(line);
      const std::string error = fmt::format("Unable to get bytes/sector for disk '{}'", device);
      if (!m) throw RuntimeError(error);
      bytesPerSector = read_int64<RuntimeError>(*(*m)[1], error);
      totalSectors = bytesPerSector > 0 ? size / bytesPerSector : 0;
      logger().info("Total sectors of disk '{}': {}, {} bytes per cylinder", device, totalSectors,
                    bytesPerSector);
    } else if (line.rfind(device, 0) == 0) {
      auto parsed = disk_internal::parse_sector_partition_line(line, device);
      if (!parsed) continue;
      for (Value& rec : partitions) {
        if (rec.get("number") && *rec.get("number") == Value(parsed->number)) {
          rec["secStart"] = Value(parsed->start);
          rec["secEnd"] = Value(parsed->end);
          rec["secSize"] = Value(parsed->size);
          logger().debug(
              "Partition sector values =>>> number: {}, start: {} sec, end: {} sec, size: {} sec ",
              parsed->number, parsed->start, parsed->end, parsed->size);
          break;
        }
      }
    }
  }
}

Value& Harddisk::getPartition(const Value& number) {
  const int64_t n = forceInt(number);
  for (Value& rec : partitions) {
    const Value* v = rec.get("number");
    if (v && *v == Value(n)) return rec;
  }
  throw ValueError(fmt::format("Partition {} does not exist", n));
}

std::string Harddisk::partitionDevice(int64_t number) {
  const Value* dev = getPartition(Value(number)).get("device");
  if (dev && dev->is_string()) return dev->as_string();
  return disk_internal::partition_path(device, number);
}

void Harddisk::deletePartition(const Value& partition) {
  HookRun run("Harddisk_deletePartition", {self(), HookValue(partition)}, Value(), 1);
  HookArgs& args = run.pre();
  try {
    const int64_t number = forceInt(args[1].value);
    logger().info("Deleting partition '{}' on '{}'", number, device);
    std::vector<Value> kept;
    std::optional<Value> removed;
    for (Value& rec : partitions) {
      const Value* n = rec.get("number");
      if (!removed && n && *n == Value(number)) {
        removed = rec;
      } else {
        kept.push_back(rec);
      }
    }
    if (!removed) {
      logger().warning("Cannot delete non existing partition '{}'.", number);
      return;
    }
    partitions = std::move(kept);
    writePartitionTable();
    readPartitionTable();
    const Value* dev = removed->get("device");
    if (dev && dev->is_string()) {
      logger().debug("Waiting for device '{}' to disappear", dev->as_string());
      disk_internal::wait_for_node(dev->as_string(), false, 5);
    }
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  run.post(HookValue());
}

void Harddisk::mountPartition(const Value& partition, const Value& mountpoint,
                              const Value& options) {
  HookRun run("Harddisk_mountPartition", {self(), HookValue(partition), HookValue(mountpoint)},
              options.is_null() ? Value::map() : options, 1);
  HookArgs& args = run.pre();
  try {
    const std::string dev = partitionDevice(forceInt(args[1].value));
    // The options as the pre_ hooks left them.
    mount(dev, forceUnicode(args[2].value), run.kwargs());
  } catch (...) {
    run.error(std::current_exception());
    throw;
  }
  run.post(HookValue());
}

void Harddisk::umountPartition(const Value& partition) {
  run_hooked(
      "Harddisk_umountPartition", {self(), HookValue(partition)},
      [&](HookArgs& args) {
        umount(partitionDevice(forceInt(args[1].value)));
        return HookValue();
      },
      nullptr, Value(), 1);
}

}  // namespace zorv::system
