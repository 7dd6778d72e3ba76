// Lines of sfdisk's listings (sizes, cylinder and sector tables) of a disk
// whose table may be corrupt or crafted.
#include "fuzz_support.h"
#include "system/disk/disk_internal.h"

ZORV_FUZZ_TARGET({
  namespace d = zorv::system::disk_internal;
  const size_t mode = zorv::fuzz::take_mode(input, 3);
  for (const std::string& line : zorv::fuzz::lines_of(input)) {
    try {
      if (mode == 0) (void)d::parse_sfdisk_size_line(line);
      if (mode == 1) (void)d::parse_cylinder_partition_line(line, "/dev/sdz", 8225280);
      if (mode == 2) (void)d::parse_sector_partition_line(line, "/dev/sdz");
    } catch (const zorv::RuntimeError&) {
    }
  }
})
