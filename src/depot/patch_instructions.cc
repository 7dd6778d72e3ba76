#include "depot/patch_instructions.h"

#include <algorithm>

namespace zorv::depot {

std::string PatchInstruction::repr() const {
  return "<PatchInstruction source=" + std::to_string(source) +
         " source_offset=" + std::to_string(source_offset) +
         " target_offset=" + std::to_string(target_offset) + " size=" + std::to_string(size) + ">";
}

std::string repr(const std::vector<PatchInstruction>& instructions) {
  std::string out = "[";
  for (const auto& i : instructions) {
    if (out.size() > 1) out += ", ";
    out += i.repr();
  }
  return out + "]";
}

std::vector<std::pair<Range, std::vector<PatchInstruction>>> instructions_by_source_range(
    const std::vector<PatchInstruction>& instructions) {
  std::vector<std::pair<Range, std::vector<PatchInstruction>>> groups;
  for (const auto& instruction : instructions) {
    Range range{instruction.source_offset, instruction.source_offset + instruction.size - 1};
    auto found =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == range; });
    if (found == groups.end()) {
      groups.emplace_back(range, std::vector<PatchInstruction>{instruction});
    } else {
      found->second.push_back(instruction);
    }
  }
  return groups;
}

std::vector<PatchInstruction> optimize_instructions(std::vector<PatchInstruction>& instructions,
                                                    std::int64_t min_remote_gap) {
  std::stable_sort(instructions.begin(), instructions.end(),
                   [](const auto& a, const auto& b) { return a.target_offset < b.target_offset; });
  std::vector<PatchInstruction> remote;
  for (const auto& instruction : instructions) {
    if (instruction.source != SOURCE_REMOTE) continue;
    if (!remote.empty()) {
      PatchInstruction& last = remote.back();
      std::int64_t gap = instruction.source_offset - (last.source_offset + last.size);
      if (gap < min_remote_gap) {
        last.size += gap + instruction.size;
        continue;
      }
    }
    remote.push_back(instruction.copy());
  }
  std::vector<PatchInstruction> result = remote;
  for (const auto& instruction : instructions) {
    if (instruction.source == SOURCE_REMOTE) continue;
    bool covered = std::any_of(remote.begin(), remote.end(), [&](const PatchInstruction& r) {
      return r.target_offset <= instruction.target_offset &&
             instruction.target_offset + instruction.size <= r.target_offset + r.size;
    });
    if (!covered) result.push_back(instruction.copy());
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a.target_offset < b.target_offset; });
  return result;
}

}  // namespace zorv::depot
