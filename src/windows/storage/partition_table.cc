// Partition tables: reading sfdisk's JSON (from standard output only; a
// warning on standard error, such as the PMBR size mismatch of a grown disk,
// must not spoil it), creating tables and partitions with sfdisk scripts.
#include "windows/storage/partition_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/coding/json.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "windows/internal/binary.h"
#include "windows/storage/storage_runner.h"

namespace zorv::windows::storage {

namespace {

logging::Logger& logger() { return logging::get_logger("zorvsystem.storage"); }

std::string text_field(const Value& map, const char* key) {
  const Value* v = map.get(key);
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->as_string() : v->str();
}

Value field(const Value& map, const char* key) {
  const Value* v = map.get(key);
  return v ? *v : Value();
}

// The digits at the end of a device path that follow a non-digit.
int partition_number(const std::string& node) {
  size_t end = node.size(), begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(node[begin - 1]))) --begin;
  if (begin == end || begin == 0 || end - begin > 9)
    throw RuntimeError(fmt::format("Failed to get partition number from {}", node));
  return std::stoi(node.substr(begin));
}

int64_t random_disk_signature() {
  std::string bytes = common::secure_random_bytes(4);
  uint32_t v = internal::read_u32(bytes, 0);
  return static_cast<int64_t>(v % 4294967295u);  // 0 to 4294967294
}

}  // namespace

Value sfdisk_table(std::string_view output, const std::string& dev) {
  Value parsed = coding::json_decode(output);
  const Value* table = parsed.is_map() ? parsed.get("partitiontable") : nullptr;
  if (!table || !table->is_map())
    throw ValueError("No partition table in the output of sfdisk for " + dev);
  return *table;
}

Value sfdisk_json(const std::string& dev) {
  ToolOutput result = run_tool({"sfdisk", "-J", dev});
  return sfdisk_table(result.out, dev);
}

PartitionTable::PartitionTable(const StorageDevicePtr& device) : device(device) {
  if (device) dev_ = device->dev();
}

int64_t PartitionTable::device_size() const {
  auto d = device.lock();
  return d ? d->size : 0;
}

std::shared_ptr<PartitionTable> PartitionTable::from_device(const StorageDevicePtr& device) {
  Value json = sfdisk_json(device->dev());
  std::string label = text_field(json, "label");
  std::shared_ptr<PartitionTable> table;
  if (label == "gpt") {
    table = std::make_shared<GPTPartitionTable>(device);
  } else if (label == "dos") {
    table = std::make_shared<MBRPartitionTable>(device);
  } else {
    throw RuntimeError(fmt::format("Partition type {} not supported", label));
  }
  table->read();
  return table;
}

std::vector<PartitionPtr> PartitionTable::get_partitions() const {
  std::vector<PartitionPtr> out;
  for (const auto& [number, p] : partitions_) out.push_back(p);
  return out;
}

PartitionPtr PartitionTable::get_partition(int number) const {
  for (const auto& [n, p] : partitions_)
    if (n == number) return p;
  throw ValueError(fmt::format("Partition {} does not exist", number));
}

std::string PartitionTable::repr() const {
  return fmt::format("{}(partitions={})", class_name(), partitions_.size());
}

PartitionPtr PartitionTable::add_partition(const PartitionPtr& partition) {
  for (auto& [n, p] : partitions_) {
    if (n == partition->number) {
      p = partition;
      return partition;
    }
  }
  partitions_.emplace_back(partition->number, partition);
  return partition;
}

void PartitionTable::create() {
  logger().info("Creating partition table {} on {}", repr(),
                device.lock() ? device.lock()->repr() : Value(dev_).repr());
  std::string script = fmt::format("label: {}\nlabel-id: {}\nwrite\n", label(), str_id());
  (void)run_tool({"sfdisk", dev_}, script);
}

void PartitionTable::read() { read_json(sfdisk_json(dev_)); }

void PartitionTable::read_json(const Value& json) {
  std::string id_text = text_field(json, "id");
  if (std::string_view(label()) == "dos") {
    std::string digits = id_text.rfind("0x", 0) == 0 ? id_text.substr(2) : id_text;
    char* end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, 16);
    if (digits.empty() || *end) throw ValueError("Invalid disk identifier " + id_text);
    id = Value(static_cast<int64_t>(v));
  } else {
    id = Value(internal::canonical_guid(id_text));
  }
  if (const Value* s = json.get("sectorsize"); s && s->is_int()) sector_size = s->as_int();
  std::vector<std::pair<int, PartitionPtr>> read_back;
  partitions_.swap(read_back);
  try {
    const Value* list = json.get("partitions");
    if (list && list->is_list()) {
      for (const auto& entry : list->as_list()) {
        if (!entry.is_map()) continue;
        std::string node = text_field(entry, "node");
        add_partition(partition_from_json(entry, partition_number(node), node));
      }
    }
  } catch (...) {
    // The map stays as last read when the new listing cannot be taken.
    partitions_.swap(read_back);
    throw;
  }
}

void PartitionTable::set_id(const Value& id) {
  if (!id.is_null()) set_id_value(id);
  // sfdisk --disk-id changes the identifier and keeps the partitions (a
  // header-only script would write a new, empty table).
  (void)run_tool({"sfdisk", "--disk-id", dev_, str_id()});
}

void PartitionTable::delete_partition(int number) {
  PartitionPtr p = get_partition(number);
  logger().info("Deleting partition: {}", p->repr());
  (void)run_tool({"sfdisk", "--delete", dev_, std::to_string(number)});
  read();
}

std::string MBRPartitionTable::str_id() const {
  return fmt::format("0x{:08x}", id.is_int() ? id.as_int() : 0);
}

void MBRPartitionTable::set_id_value(const Value& value) {
  int64_t v = 0;
  if (value.is_string()) {
    std::string text = value.as_string();
    std::string digits =
        text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(digits.c_str(), &end, 16);
    if (digits.empty() || *end || errno || parsed > 0xFFFFFFFFull)
      throw ValueError(fmt::format("Invalid disk identifier '{}'", text));
    v = static_cast<int64_t>(parsed);
  } else if (value.is_int() && !value.is_bool()) {
    v = value.as_int();
    if (v < 0 || v > 0xFFFFFFFFll) throw ValueError(fmt::format("Invalid disk identifier {}", v));
  } else if (!value.is_null()) {
    throw ValueError(fmt::format("Invalid disk identifier {}", value.repr()));
  }
  if (value.is_null() || (value.is_int() && v == 0)) v = random_disk_signature();
  id = Value(v);
}

void GPTPartitionTable::set_id_value(const Value& value) {
  if (value.is_null()) {
    id = Value(internal::random_guid());
  } else if (value.is_string()) {
    id = Value(internal::canonical_guid(value.as_string()));
  } else {
    throw ValueError(fmt::format("Invalid disk identifier {}", value.repr()));
  }
}

namespace {

template <typename P>
std::shared_ptr<P> created(PartitionTable& table, const std::string& dev, const PartitionPtr& p) {
  logger().info("Creating partition: {}", p->repr());
  (void)run_tool({"sfdisk", "-N", std::to_string(p->number), dev}, p->sfdisk_command());
  table.read();
  return std::static_pointer_cast<P>(table.get_partition(p->number));
}

// The first number not in use: what sfdisk -N gives a new partition (it
// fills the first free slot), and the last number plus one without gaps.
int next_number(const std::vector<PartitionPtr>& partitions) {
  int n = 1;
  while (std::any_of(partitions.begin(), partitions.end(),
                     [&](const PartitionPtr& p) { return p->number == n; }))
    ++n;
  return n;
}

}  // namespace

std::shared_ptr<MBRPartition> MBRPartitionTable::create_partition(const std::string& type,
                                                                  std::optional<int> number,
                                                                  const Value& start,
                                                                  const Value& size,
                                                                  bool bootable) {
  auto p = MBRPartition::create(shared_from_this(), number.value_or(next_number(get_partitions())),
                                type, start, size, bootable);
  return created<MBRPartition>(*this, dev_, p);
}

std::shared_ptr<GPTPartition> GPTPartitionTable::create_partition(
    const std::string& type, std::optional<int> number, const Value& start, const Value& size,
    std::optional<std::string> name, const std::string& uuid) {
  auto p = GPTPartition::create(shared_from_this(), number.value_or(next_number(get_partitions())),
                                type, start, size, std::move(name), uuid);
  return created<GPTPartition>(*this, dev_, p);
}

PartitionPtr MBRPartitionTable::partition_from_json(const Value& entry, int number,
                                                    const std::string& node) {
  const Value* bootable = entry.get("bootable");
  return MBRPartition::create(shared_from_this(), number, text_field(entry, "type"),
                              field(entry, "start"), field(entry, "size"),
                              bootable && bootable->truthy(), node);
}

PartitionPtr GPTPartitionTable::partition_from_json(const Value& entry, int number,
                                                    const std::string& node) {
  const Value* name = entry.get("name");
  std::optional<std::string> n;
  if (name && !name->is_null()) n = text_field(entry, "name");
  return GPTPartition::create(shared_from_this(), number, text_field(entry, "type"),
                              field(entry, "start"), field(entry, "size"), n,
                              text_field(entry, "uuid"), text_field(entry, "attrs"), node);
}

}  // namespace zorv::windows::storage
