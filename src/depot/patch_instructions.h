// Patch instructions of the delta transfer: which bytes of which source go
// where in the target file, grouped and merged before they are executed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorv::depot {

// The remote file (the target as the server holds it).
inline constexpr int SOURCE_REMOTE = -1;

struct PatchInstruction {
  int source = SOURCE_REMOTE;  // -1 remote, 0, 1, ... index into the local files
  std::int64_t source_offset = 0;
  std::int64_t target_offset = 0;
  std::int64_t size = 0;
  PatchInstruction copy() const { return *this; }
  // "<PatchInstruction source=-1 source_offset=0 target_offset=0 size=4096>".
  std::string repr() const;
};
// "[" + the instructions' repr joined by ", " + "]".
std::string repr(const std::vector<PatchInstruction>& instructions);

// Zero-based, inclusive: 0-1023 are the first 1024 bytes.
struct Range {
  std::int64_t start = 0, end = 0;
  std::int64_t size() const { return end - start + 1; }
  bool operator==(const Range&) const = default;
};

// Groups by source range, in order of first appearance; instructions in
// input order.
std::vector<std::pair<Range, std::vector<PatchInstruction>>> instructions_by_source_range(
    const std::vector<PatchInstruction>& instructions);

// Merges remote instructions closer than `min_remote_gap` and drops local
// ones a merged remote instruction covers. Sorts `instructions` by target
// offset in place; the result is sorted by target offset too.
std::vector<PatchInstruction> optimize_instructions(std::vector<PatchInstruction>& instructions,
                                                    std::int64_t min_remote_gap = 16384);

}  // namespace zorv::depot
