// Partitions and partition tables of the storage model (see storage_device.h).
// Sizes are given as sectors (integers) or as texts with a unit ("100MiB",
// "500MB", "50%") and written into sfdisk scripts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/value.h"
#include "windows/storage/storage_device.h"

namespace zorv::windows::storage {

struct PartitionTypeAlias {
  const char* alias;
  const char* mbr;
  const char* gpt;
};
// `PARTITION_TYPE_ALIASES` in table order.
const std::vector<PartitionTypeAlias>& partition_type_aliases();

// A start or size as written into an sfdisk script ("-" when not given) and
// in bytes (0 when not given). Throws ValueError for bad values or units.
struct SizeValue {
  std::string input;
  int64_t bytes = 0;
};
SizeValue parse_size(const Value& value, int64_t sector_size, int64_t device_size);

// The "partitiontable" object of `sfdisk -J` output; ValueError naming `dev`
// when the output holds none.
Value sfdisk_table(std::string_view output, const std::string& dev);

class Partition : public StorageDevice {
 public:
  std::weak_ptr<PartitionTable> table;
  int number = 0;
  std::string type;
  std::string input_start = "-";
  std::string input_size = "-";
  int64_t start = 0;
  // The partition's size in bytes lives in StorageDevice::size.

  std::string repr() const override;
  const char* class_name() const override { return "Partition"; }
  virtual std::string sfdisk_command() const { return ""; }

 protected:
  // The disk the partition lies on, for the tools that change it in place.
  std::string disk() const;
  void init(const std::shared_ptr<PartitionTable>& table, int number, const Value& start,
            const Value& size, std::optional<std::string> path);
  std::string start_size_script() const;
};

class MBRPartition : public Partition {
 public:
  static std::shared_ptr<MBRPartition> create(const std::shared_ptr<PartitionTable>& table,
                                              int number, const std::string& type,
                                              const Value& start = Value(),
                                              const Value& size = Value(), bool bootable = false,
                                              std::optional<std::string> path = std::nullopt);
  bool bootable = false;
  const char* class_name() const override { return "MBRPartition"; }
  std::string sfdisk_command() const override;
  void write_boot_record(const std::optional<std::string>& type = std::nullopt);
  // The MBR type code of a code (one or two hexadecimal digits) or alias.
  static std::string type_code(const std::string& type);
};

class GPTPartition : public Partition {
 public:
  static std::shared_ptr<GPTPartition> create(
      const std::shared_ptr<PartitionTable>& table, int number, const std::string& type,
      const Value& start = Value(), const Value& size = Value(),
      std::optional<std::string> name = std::nullopt, const std::string& uuid = "",
      const std::string& attrs = "", std::optional<std::string> path = std::nullopt);
  std::optional<std::string> name;
  std::string uuid;
  const char* class_name() const override { return "GPTPartition"; }
  std::string sfdisk_command() const override;
  void set_uuid(const std::string& uuid);
  void set_type(const std::string& type);
  void set_name(const std::optional<std::string>& name);
  // The GPT type GUID of an alias or GUID text ("" gives the null GUID).
  static std::string type_guid(const std::string& type);
};

using PartitionPtr = std::shared_ptr<Partition>;

class PartitionTable : public std::enable_shared_from_this<PartitionTable> {
 public:
  explicit PartitionTable(const StorageDevicePtr& device);
  virtual ~PartitionTable() = default;

  // Reads the table of `device` as the kind its label names. Throws
  // RuntimeError "Partition type {label} not supported" for other kinds.
  static std::shared_ptr<PartitionTable> from_device(const StorageDevicePtr& device);

  virtual const char* label() const { return ""; }
  virtual const char* class_name() const { return "PartitionTable"; }
  virtual std::string str_id() const { return id.str(); }
  // Stores `id` by the kind's rules (null: a random one).
  virtual void set_id_value(const Value& id) { this->id = id; }

  std::weak_ptr<StorageDevice> device;
  Value id;
  int64_t sector_size = 512;

  std::vector<PartitionPtr> get_partitions() const;
  PartitionPtr get_partition(int number) const;
  std::string repr() const;

  void create();
  void read();
  // Takes identifier, sector size and partitions from the "partitiontable"
  // object of sfdisk's JSON listing.
  void read_json(const Value& table);
  void set_id(const Value& id = Value());
  void delete_partition(int number);

 protected:
  friend class Partition;
  virtual PartitionPtr partition_from_json(const Value& entry, int number,
                                           const std::string& node) = 0;
  PartitionPtr add_partition(const PartitionPtr& partition);
  std::string dev_;  // the device path, kept for tools after the device is gone
  int64_t device_size() const;
  std::vector<std::pair<int, PartitionPtr>> partitions_;
};

class MBRPartitionTable : public PartitionTable {
 public:
  using PartitionTable::PartitionTable;
  const char* label() const override { return "dos"; }
  const char* class_name() const override { return "MBRPartitionTable"; }
  std::string str_id() const override;
  void set_id_value(const Value& id) override;
  std::shared_ptr<MBRPartition> create_partition(const std::string& type,
                                                 std::optional<int> number = std::nullopt,
                                                 const Value& start = Value(),
                                                 const Value& size = Value(),
                                                 bool bootable = false);
  void write_boot_record(const std::optional<std::string>& type = std::nullopt);

 protected:
  PartitionPtr partition_from_json(const Value& entry, int number,
                                   const std::string& node) override;
};

class GPTPartitionTable : public PartitionTable {
 public:
  using PartitionTable::PartitionTable;
  const char* label() const override { return "gpt"; }
  const char* class_name() const override { return "GPTPartitionTable"; }
  void set_id_value(const Value& id) override;
  std::shared_ptr<GPTPartition> create_partition(const std::string& type,
                                                 std::optional<int> number = std::nullopt,
                                                 const Value& start = Value(),
                                                 const Value& size = Value(),
                                                 std::optional<std::string> name = std::nullopt,
                                                 const std::string& uuid = "");

 protected:
  PartitionPtr partition_from_json(const Value& entry, int number,
                                   const std::string& node) override;
};

using PartitionTablePtr = std::shared_ptr<PartitionTable>;

}  // namespace zorv::windows::storage
