#include "depot/patch_instructions.h"

#include <gtest/gtest.h>

namespace zorv::depot {
namespace {

PatchInstruction remote(std::int64_t offset, std::int64_t size) {
  return {SOURCE_REMOTE, offset, offset, size};
}

TEST(PatchInstructions, RemoteNeighboursMergeAndCoveredLocalOnesDrop) {
  std::vector<PatchInstruction> near{remote(10000, 4096), remote(0, 4096), {0, 500, 5000, 1000}};
  auto merged = optimize_instructions(near);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].source_offset, 0);
  EXPECT_EQ(merged[0].size, 14096);
  EXPECT_EQ(near[0].target_offset, 0);  // the caller's list is sorted too

  std::vector<PatchInstruction> far{remote(0, 4096), remote(30000, 4096), {1, 0, 8000, 2048}};
  auto kept = optimize_instructions(far);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].size, 4096);
  EXPECT_EQ(kept[1].source, 1);
  EXPECT_EQ(kept[2].source_offset, 30000);
}

TEST(PatchInstructions, GroupsBySourceRangeInOrderOfFirstAppearance) {
  std::vector<PatchInstruction> list{{0, 2048, 0, 2048}, {0, 0, 2048, 2048}, {0, 2048, 4096, 2048}};
  auto groups = instructions_by_source_range(list);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, (Range{2048, 4095}));
  EXPECT_EQ(groups[0].first.size(), 2048);
  ASSERT_EQ(groups[0].second.size(), 2u);
  EXPECT_EQ(groups[0].second[1].target_offset, 4096);
  EXPECT_EQ(groups[1].first, (Range{0, 2047}));
}

}  // namespace
}  // namespace zorv::depot
