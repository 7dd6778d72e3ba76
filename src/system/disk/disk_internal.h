// Helpers shared by the disk files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/logging/logger.h"

namespace zorv::system::disk_internal {

logging::Logger& logger();

// The tail of the partition-line pattern after the disk's device path.
inline constexpr const char* kPartTail =
    R"(p*)(\d+)\s+(\**)\s*(\d+)[\+\-]*\s+(\d*)[\+\-]*\s+(\d+)[\+\-]*\s+(\d+)[\+\-]*.?\d*\S+\s+(\S+)\s*(.*))";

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
// Round half to even.
int64_t round_even(double v);

}  // namespace zorv::system::disk_internal
