// The storage model that setup scripts use to prepare a disk for a Windows
// installation: a disk, partition or disk image (`StorageDevice`) with its
// partition table. All work is done by external tools (lsblk, sfdisk, the
// mkfs family, ms-sys, mount, umount) through the storage runner, and every
// state is read back from sfdisk's JSON. Objects are shared: a device owns
// its current table, a table its partitions; back references are weak.
// Single-threaded use; every call may block on a tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/value.h"

namespace zorv::windows::storage {

class PartitionTable;

class StorageDevice : public std::enable_shared_from_this<StorageDevice> {
 public:
  enum class Probe { kYes, kNo };
  // A device of `path` (none: an unnamed device). With Probe::kYes the size,
  // model, serial and table are read (failures leave the defaults).
  static std::shared_ptr<StorageDevice> create(std::optional<std::string> path,
                                               Probe probe = Probe::kYes);
  virtual ~StorageDevice() = default;

  std::optional<std::string> path;
  int64_t size = 0;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::shared_ptr<PartitionTable> partition_table;
  std::optional<std::string> windows_drive;
  std::optional<std::string> mount_point;

  // The path as text ("" without one).
  std::string dev() const { return path.value_or(""); }
  // "StorageDevice(path=..., size=..., model='...', serial='...')".
  virtual std::string repr() const;
  virtual const char* class_name() const { return "StorageDevice"; }

  void set_windows_drive(const std::string& letter);
  void set_mount_point(const std::string& path);
  void mount(const std::optional<std::string>& mount_point = std::nullopt);
  void umount();
  std::string abs_path(const std::string& path) const;
  std::string win_path(const std::string& path) const;
  void wipe_metadata();
  // type "GPT" or "MBR"; id: a GUID text for GPT, an integer or hexadecimal
  // text for MBR, null for a random one.
  std::shared_ptr<PartitionTable> create_partition_table(const std::string& type = "GPT",
                                                         const Value& id = Value());
  std::shared_ptr<PartitionTable> read_partition_table();
  void create_filesystem(const std::string& type,
                         const std::optional<std::string>& label = std::nullopt);

 protected:
  StorageDevice() = default;
  void probe();
};

using StorageDevicePtr = std::shared_ptr<StorageDevice>;

// One device per top-level block device of type "disk".
std::vector<StorageDevicePtr> get_disks();

}  // namespace zorv::windows::storage
