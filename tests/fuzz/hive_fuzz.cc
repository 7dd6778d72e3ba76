// Registry hive files as the BCD code reads them: keys, their names and
// values of every type.
#include <unordered_set>

#include "fuzz_support.h"
#include "windows/bcd/hive.h"

namespace {

void walk(const zorv::windows::Hive& hive, zorv::windows::Hive::Node node, int depth,
          std::unordered_set<zorv::windows::Hive::Node>& seen) {
  // The walk itself stays finite on a key tree with loops.
  if (depth > 64 || seen.size() > 10000 || !seen.insert(node).second) return;
  (void)hive.node_name(node);
  for (auto value : hive.node_values(node)) {
    try {
      (void)hive.value_key(value);
      const int type = hive.value_type(value);
      (void)hive.value_value(value);
      if (type == 1 || type == 2) (void)hive.value_string(value);
      if (type == 4 || type == 5) (void)hive.value_dword(value);
    } catch (const zorv::OSError&) {
    }
  }
  for (auto child : hive.node_children(node)) walk(hive, child, depth + 1, seen);
}

}  // namespace

ZORV_FUZZ_TARGET({
  static zorv::fuzz::ScratchFile scratch("hive");
  zorv::windows::Hive hive(scratch.write(input), false);
  std::unordered_set<zorv::windows::Hive::Node> seen;
  walk(hive, hive.root(), 0, seen);
})
