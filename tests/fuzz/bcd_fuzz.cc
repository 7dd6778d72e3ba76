// The BCD editor over a boot configuration hive: the key tree as text, the
// boot entries and their device data.
#include "fuzz_support.h"
#include "windows/bcd/bcd.h"

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile scratch("BCD");
  zorv::windows::BCD bcd(scratch.write(input));
  (void)bcd.tree_text(std::nullopt);
  (void)bcd.boot_entries_text();
  for (const zorv::Value& entry : bcd.get_boot_entries()) (void)entry;
})
