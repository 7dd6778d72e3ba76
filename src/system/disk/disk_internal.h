// Helpers shared by the disk files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/logging/logger.h"
#include "foundation/value.h"

namespace zorv::system::disk_internal {

logging::Logger& logger();

// The tail of the partition-line pattern after the disk's device path.
inline constexpr const char* kPartTail =
    R"(p*)([0-9]+)[ \t\n\r\f\x0b]+(\**)[ \t\n\r\f\x0b]*([0-9]+)[\+\-]*[ \t\n\r\f\x0b]+([0-9]*)[\+\-]*[ \t\n\r\f\x0b]+([0-9]+)[\+\-]*[ \t\n\r\f\x0b]+([0-9]+)[\+\-]*.?[0-9]*[^ \t\n\r\f\x0b]+[ \t\n\r\f\x0b]+([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]*(.*))";

// `text` with every regular-expression metacharacter escaped.
std::string regex_escape(std::string_view text);
// A double as Python's str() writes it ("1.0", "0.5").
std::string py_float(double v);
// Waits up to `seconds`, checking once a second, until the node exists
// (`present`) or is gone; true when it got there.
bool wait_for_node(const std::string& path, bool present, int seconds);
// The device path of partition `number`: "p" between a disk name ending in
// a digit and the number.
std::string partition_path(const std::string& disk, int64_t number);
// Round half to even; values beyond int64's range saturate, NaN gives 0.
int64_t round_even(double v);

// A partition line of `sfdisk -l` (in cylinders) on `device`: the record
// with device, number, cylinders, bytes, type, the file system guessed from
// the type, and the boot flag; nothing for a line without an end (an empty
// slot). Throws RuntimeError "Unable to read partition table of disk '...'"
// for a line it cannot read, numbers out of range included (a corrupt or
// crafted table).
std::optional<Value> parse_cylinder_partition_line(const std::string& line,
                                                   const std::string& device,
                                                   int64_t bytes_per_cylinder);
// The sector numbers of a line of `sfdisk -uS -l`: number, start, end, size;
// nothing for a line without an end. Throws RuntimeError "Unable to read
// partition table (sectors) of disk '...'".
struct SectorLine {
  int64_t number = 0, start = 0, end = 0, size = 0;
};
std::optional<SectorLine> parse_sector_partition_line(const std::string& line,
                                                      const std::string& device);
// The size in KiB that `sfdisk -s` printed, in bytes; nothing when the line
// is no number or the size does not fit.
std::optional<int64_t> parse_sfdisk_size_line(const std::string& line);

}  // namespace zorv::system::disk_internal
