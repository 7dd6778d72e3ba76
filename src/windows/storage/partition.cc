// Partitions: start and size values, type rules, sfdisk script lines and the
// tools that change one partition in place.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "windows/internal/binary.h"
#include "windows/storage/partition_table.h"
#include "windows/storage/storage_runner.h"

namespace zorv::windows::storage {

namespace {

logging::Logger& logger() { return logging::get_logger("zorvsystem.storage"); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

constexpr int64_t kMiB = 1048576;

int64_t checked(__int128 v, const std::string& text) {
  if (v > std::numeric_limits<int64_t>::max())
    throw ValueError(fmt::format("Invalid value '{}'", text));
  return static_cast<int64_t>(v);
}

SizeValue whole_mebibytes(__int128 bytes, const std::string& text) {
  __int128 mib = bytes / kMiB;
  if (mib == 0) mib = 1;
  int64_t m = checked(mib, text);
  return {fmt::format("{}MiB", m), checked(static_cast<__int128>(m) * kMiB, text)};
}

// A name in an sfdisk script: quote, backslash, comma and control characters
// as \xHH (sfdisk decodes them), so a name can never end the field.
std::string script_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c == ',' || c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

const std::vector<PartitionTypeAlias>& partition_type_aliases() {
  static const std::vector<PartitionTypeAlias> aliases = {
      {"linux", "83", "0fc63daf-8483-4772-8e79-3d69d8477de4"},
      {"swap", "82", "0657fd6d-a4ab-43c4-84e5-0933c84b4f4f"},
      {"raid", "fd", "a19d880f-05fc-4d3b-a006-743f0f84911e"},
      {"lvm", "8e", "e6d6d379-f507-44c2-a23c-238f2a3df928"},
      {"uefi", "ef", "c12a7328-f81f-11d2-ba4b-00a0c93ec93b"},
      {"ms_reserved", "07", "e3c9e316-0b5c-4db8-817d-f92df00215ae"},
      {"ms_basic_data", "07", "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"},
      {"ms_recovery", "07", "de94bba4-06d1-4d40-a16a-bfd50179d6ac"},
  };
  return aliases;
}

SizeValue parse_size(const Value& value, int64_t sector_size, int64_t device_size) {
  if (value.is_null()) return {"-", 0};
  if (value.is_int() && !value.is_bool()) {
    int64_t n = value.as_int();
    return {std::to_string(n), checked(static_cast<__int128>(n) * sector_size, value.str())};
  }
  if (!value.is_string()) throw ValueError(fmt::format("Invalid value '{}'", value.str()));
  const std::string& text = value.as_string();
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  bool unit_ok = digits > 0 && digits < text.size();
  for (size_t i = digits; unit_ok && i < text.size(); ++i)
    unit_ok = !std::isdigit(static_cast<unsigned char>(text[i]));
  if (!unit_ok || digits > 18) throw ValueError(fmt::format("Invalid value '{}'", text));
  __int128 number = std::stoll(text.substr(0, digits));
  std::string unit = text.substr(digits);
  std::string unit_upper = upper(unit);
  if (unit_upper == "%") {
    if (number > 100) throw ValueError(fmt::format("Invalid percentage value {}", (int64_t)number));
    if (device_size <= 0)
      throw ValueError("Percentage value is not supported because size of device is unknown");
    // Rounded to the nearest integer, a half to the even neighbour.
    __int128 product = static_cast<__int128>(device_size) * number;
    __int128 bytes = product / 100, rest = product % 100;
    if (rest * 2 > 100 || (rest * 2 == 100 && bytes % 2 == 1)) ++bytes;
    return whole_mebibytes(bytes, text);
  }
  static constexpr std::string_view kUnits = "KMGTPEZY";
  size_t exponent = kUnits.find(unit_upper[0]);
  if (exponent == std::string_view::npos) throw ValueError(fmt::format("Invalid unit '{}'", unit));
  ++exponent;
  bool binary = unit_upper.find('I') != std::string::npos;
  __int128 factor = 1;
  const __int128 base = binary ? 1024 : 1000;
  for (size_t i = 0; i < exponent; ++i) {
    if (factor > std::numeric_limits<__int128>::max() / base / (number > 0 ? number : 1) / 2)
      throw ValueError(fmt::format("Invalid value '{}'", text));
    factor *= base;
  }
  if (binary) {
    return {fmt::format("{}{}iB", static_cast<int64_t>(number), unit_upper[0]),
            checked(number * factor, text)};
  }
  return whole_mebibytes(number * factor, text);
}

std::string Partition::repr() const {
  return fmt::format("{}(number={}, start={}, size={})", class_name(), number, start, size);
}

std::string Partition::disk() const {
  auto t = table.lock();
  if (!t) throw RuntimeError("Partition table of partition " + std::to_string(number) + " is gone");
  return t->dev_;
}

void Partition::init(const std::shared_ptr<PartitionTable>& owner, int number, const Value& start,
                     const Value& size, std::optional<std::string> path) {
  table = owner;
  this->number = number;
  this->path = std::move(path);
  int64_t sector_size = owner ? owner->sector_size : 512;
  int64_t device_size = owner ? owner->device_size() : 0;
  SizeValue s = parse_size(start, sector_size, device_size);
  SizeValue z = parse_size(size, sector_size, device_size);
  input_start = s.input;
  this->start = s.bytes;
  input_size = z.input;
  this->size = z.bytes;
}

std::string Partition::start_size_script() const {
  std::string out;
  if (input_start != "-" && input_start != "0") out += ",start=" + input_start;
  if (input_size != "-" && input_size != "0") out += ",size=" + input_size;
  return out;
}

std::string MBRPartition::type_code(const std::string& type) {
  std::string t = lower(type);
  std::string digits = t.rfind("0x", 0) == 0 ? t.substr(2) : t;
  if (!digits.empty() && digits.size() <= 2 &&
      std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return t;
  for (const auto& a : partition_type_aliases())
    if (type == a.alias) return a.mbr;
  throw ValueError(fmt::format("Invalid type '{}'", type));
}

std::shared_ptr<MBRPartition> MBRPartition::create(const std::shared_ptr<PartitionTable>& table,
                                                   int number, const std::string& type,
                                                   const Value& start, const Value& size,
                                                   bool bootable, std::optional<std::string> path) {
  if (number < 1 || number > 64)
    throw ValueError(fmt::format("Invalid partition number: {}", number));
  if (number > 4) logger().warning("Logical MBR partitions not spported");
  std::shared_ptr<MBRPartition> p(new MBRPartition());
  p->type = type_code(type);
  p->bootable = bootable;
  p->init(table, number, start, size, std::move(path));
  return p;
}

std::string MBRPartition::sfdisk_command() const {
  return "type=" + type + start_size_script() + (bootable ? ",bootable" : "") + "\n";
}

namespace {

std::string boot_record_output(const std::vector<std::string>& argv) {
  return run_tool(argv).output;
}

// The tool's messages are compared in lower case.
bool says(const std::string& output, std::string_view text) {
  return lower(output).find(text) != std::string::npos;
}

constexpr std::string_view kNoAutoSelect = "unable to automaticly select boot record";

void check_boot_record_output(const std::string& output) {
  if (says(output, "unable") || says(output, "usage:"))
    throw RuntimeError("Failed to write boot record: " + output);
}

std::vector<std::string> ms_sys_argv(const std::optional<std::string>& type,
                                     const std::string& target) {
  if (type) return {"ms-sys", "-f", "--" + lower(*type), target};
  return {"ms-sys", "-f", "-w", target};
}

}  // namespace

void MBRPartition::write_boot_record(const std::optional<std::string>& type) {
  std::string output = boot_record_output(ms_sys_argv(type, dev()));
  if (says(output, kNoAutoSelect)) {
    if (says(output, "ntfs file system")) {
      output = boot_record_output({"ms-sys", "-f", "--ntfs", dev()});
    } else if (says(output, "fat32 file system")) {
      output = boot_record_output({"ms-sys", "-f", "--fat32", dev()});
    }
  }
  check_boot_record_output(output);
}

void MBRPartitionTable::write_boot_record(const std::optional<std::string>& type) {
  std::string output = boot_record_output(ms_sys_argv(type, dev_));
  if (says(output, kNoAutoSelect)) output = boot_record_output({"ms-sys", "-f", "--mbr7", dev_});
  check_boot_record_output(output);
}

std::string GPTPartition::type_guid(const std::string& type) {
  if (type.empty()) return "00000000-0000-0000-0000-000000000000";
  for (const auto& a : partition_type_aliases())
    if (type == a.alias) return a.gpt;
  try {
    return internal::canonical_guid(type);
  } catch (const ValueError&) {
    throw ValueError(fmt::format("Invalid type '{}'", type));
  }
}

std::shared_ptr<GPTPartition> GPTPartition::create(
    const std::shared_ptr<PartitionTable>& table, int number, const std::string& type,
    const Value& start, const Value& size, std::optional<std::string> name, const std::string& uuid,
    const std::string& attrs, std::optional<std::string> path) {
  if (number < 1 || number > 128)
    throw ValueError(fmt::format("Invalid partition number: {}", number));
  if (!attrs.empty()) logger().warning("GPT attributes not implemented, got: {}", attrs);
  std::shared_ptr<GPTPartition> p(new GPTPartition());
  p->type = type_guid(type);
  p->uuid = uuid.empty() ? internal::random_guid() : internal::canonical_guid(uuid);
  p->name = std::move(name);
  p->init(table, number, start, size, std::move(path));
  return p;
}

std::string GPTPartition::sfdisk_command() const {
  std::string out = "type=" + type + ",uuid=" + uuid;
  if (name) out += ",name=\"" + script_name(*name) + "\"";
  return out + start_size_script() + "\n";
}

void GPTPartition::set_uuid(const std::string& new_uuid) {
  uuid = new_uuid.empty() ? internal::random_guid() : internal::canonical_guid(new_uuid);
  logger().info("Setting {} uuid to {}", repr(), Value(uuid).repr());
  (void)run_tool({"sfdisk", "--part-uuid", disk(), std::to_string(number), uuid});
}

void GPTPartition::set_type(const std::string& new_type) {
  type = type_guid(new_type);
  logger().info("Setting {} type to {}", repr(), Value(type).repr());
  (void)run_tool({"sfdisk", "--part-type", disk(), std::to_string(number), type});
}

void GPTPartition::set_name(const std::optional<std::string>& new_name) {
  name = new_name;
  logger().info("Setting {} name to {}", repr(), (name ? Value(*name) : Value()).repr());
  (void)run_tool({"sfdisk", "--part-label", disk(), std::to_string(number), name.value_or("")});
}

}  // namespace zorv::windows::storage
