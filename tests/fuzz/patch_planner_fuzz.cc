// The patch-instruction planner: a control file (before the first NUL byte)
// matched against a local seed file (after it), then the instructions
// merged and grouped as the patchers run them. The plan must rebuild the
// whole target: consecutive pieces from offset 0 to the control file's
// length, each within its source.
#include "depot/patch_instructions.h"
#include "depot/zsync.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace d = zorv::depot;
  static zorv::fuzz::ScratchFile control("planner.zsync");
  static zorv::fuzz::ScratchFile seed("planner.seed");
  const std::string_view control_text = zorv::fuzz::split_at_nul(input);
  const d::ZsyncFileInfo info = d::read_zsync_file(control.write(control_text));
  std::vector<d::PatchInstruction> plan = d::get_patch_instructions(info, {seed.write(input)});
  auto check = [&](const std::vector<d::PatchInstruction>& instructions) {
    std::int64_t at = 0;
    for (const auto& in : instructions) {
      if (in.target_offset != at || in.size <= 0 || in.source_offset < 0) __builtin_trap();
      if (in.source == d::SOURCE_REMOTE
              ? in.source_offset != in.target_offset
              : in.source_offset + in.size > static_cast<std::int64_t>(input.size()))
        __builtin_trap();
      at += in.size;
    }
    if (at != info.length) __builtin_trap();
  };
  check(plan);
  (void)d::instructions_by_source_range(plan);
  (void)d::repr(plan);
  (void)d::optimize_instructions(plan, 1 + static_cast<std::int64_t>(input.size() % 20000));
})
