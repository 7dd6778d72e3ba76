// Writing and deleting the partition table, forcing the kernel to re-read it.
//
// The table is written as sfdisk's named-field script: each record names its
// partition, so numbers survive gaps (a "0,0" line would renumber the ones
// after it), logical partitions are written with their container, and the
// disk identifier is kept.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/disk/disk_internal.h"
#include "system/disk/harddisk.h"
#include "system/process/execute.h"

namespace zorv::system {

using disk_internal::logger;

namespace {

const Value* field(const Value& rec, std::string_view key) {
  const Value* v = rec.get(key);
  return v && v->is_int() ? v : nullptr;
}

}  // namespace

std::string Harddisk::partitionTableScript() const {
  std::string script = "label: dos\n";
  if (!diskIdentifier_.empty()) script += "label-id: " + diskIdentifier_ + "\n";
  std::vector<const Value*> records;
  for (const Value& rec : partitions) {
    if (rec.is_map() && field(rec, "number")) records.push_back(&rec);
  }
  std::stable_sort(records.begin(), records.end(), [](const Value* a, const Value* b) {
    return a->get("number")->as_int() < b->get("number")->as_int();
  });
  for (const Value* rec : records) {
    const int64_t number = rec->get("number")->as_int();
    const Value* start = field(*rec, blockAlignment ? "secStart" : "cylStart");
    const Value* count = field(*rec, blockAlignment ? "secSize" : "cylSize");
    if (!start || !count) {
      logger().debug("Partition {} not found: {}", number, rec->str());
      continue;
    }
    // The script counts in sectors; the plain listing's unit may differ.
    int64_t s = start->as_int(), n = count->as_int();
    if (!blockAlignment && bytesPerCylinder > 0 && bytesPerSector > 0 &&
        bytesPerCylinder != bytesPerSector) {
      s = s * bytesPerCylinder / bytesPerSector;
      n = n * bytesPerCylinder / bytesPerSector;
    }
    const Value* type = rec->get("type");
    const bool boot = rec->get("boot") && rec->get("boot")->truthy();
    logger().debug("Partition {}: start {}, size {}, type {}, boot {}", number, s, n,
                   type ? type->str() : "", boot ? "True" : "False");
    script += fmt::format("{} : start={}, size={}, type={}{}\n",
                          disk_internal::partition_path(device, number), s, n,
                          type ? type->str() : "83", boot ? ", bootable" : "");
  }
  return script;
}

void Harddisk::writePartitionTable() {
  run_hooked(
      "Harddisk_writePartitionTable", {self()},
      [&](HookArgs&) {
        writeTableWork();
        return HookValue();
      },
      nullptr, Value(), 1);
}

void Harddisk::writeTableWork() {
  logger().debug("Writing partition table to disk {}", device);
  if (!labelType_.empty() && labelType_ != "dos") {
    throw RuntimeError(
        fmt::format("Unable to write partition table of disk '{}': label type '{}' not supported",
                    device, labelType_));
  }
  const std::string script = partitionTableScript();
  std::vector<std::string> argv = {which("sfdisk"), "--no-reread"};
  if (blockAlignment) argv.push_back("-uS");
  argv.push_back("-f");
  argv.push_back(device);
  // Exit code 1 is sfdisk's failure: nothing accepted here.
  runTool(argv, false, false, true, script);
  forceReread();
  disk_sleep(std::chrono::seconds(2));
}

void Harddisk::forceReread() {
  logger().info("Forcing kernel to reread partition table of '{}'.", device);
  const std::string partprobe = which("partprobe");
  try {
    runTool({partprobe, device}, false, false, true);
  } catch (const CommandNotFoundException&) {
    throw;
  } catch (const std::exception&) {
    logger().error("Forcing kernel reread partion table failed, waiting 5 sec. and try again");
    disk_sleep(std::chrono::seconds(5));
    try {
      runTool({partprobe, device}, false, true, false);
    } catch (const std::exception&) {
      logger().error("Reread Partiontabel failed the second time, given up.");
      throw;
    }
  }
}

void Harddisk::deletePartitionTable() {
  run_hooked(
      "Harddisk_deletePartitionTable", {self()},
      [&](HookArgs&) {
        logger().info("Deleting partition table on '{}'", device);
        const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) OSError::raise(errno, device);
        const std::string zeros(512, '\0');
        const ssize_t n = ::pwrite(fd, zeros.data(), zeros.size(), 0);
        const int err = errno;
        ::fsync(fd);
        ::close(fd);
        if (n != 512) OSError::raise(n < 0 ? err : EIO, device);
        // An explicit empty DOS label (old signatures wiped), written here
        // rather than by a later read.
        runTool({which("sfdisk"), "--no-reread", "-f", "--wipe", "always", device}, false, false,
                true, "label: dos\n");
        forceReread();
        label = Value();
        partitions.clear();
        diskIdentifier_.clear();
        labelType_.clear();
        readPartitionTable();
        return HookValue();
      },
      nullptr, Value(), 1);
}

}  // namespace zorv::system
