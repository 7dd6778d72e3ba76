#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/errors.h"
#include "system/mac/mac.h"

namespace zorv::system::mac {
namespace {

std::vector<std::string> fixture(const std::string& name) {
  const char* data = std::getenv("ZORV_TEST_DATA");
  std::ifstream in(std::string(data ? data : "tests/data") + "/macos/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

TEST(MacTreeTest, SetAndGetWalkPathsOfDoubleSlashes) {
  Value tree = Value::map();
  set_tree_value(tree, {"a", "b"}, "c", Value("x"));
  set_tree_value(tree, {"a"}, "d", Value("y"));
  EXPECT_EQ(get_tree_value(tree, "a//b//c"), Value("x"));
  EXPECT_EQ(get_tree_value(tree, "a//d"), Value("y"));
  EXPECT_TRUE(get_tree_value(tree, "a//b").is_map());
  EXPECT_TRUE(get_tree_value(tree, "a//x//c").is_null());
  EXPECT_TRUE(get_tree_value(tree, "a//d//e").is_null());
}

TEST(MacTreeTest, ProfilerLevelsFollowIndentationAndUnitsBecomeNumbers) {
  Value tree = parse_profiler_output(fixture("system_profiler.txt"));
  EXPECT_EQ(get_tree_value(tree, "Hardware//Hardware Overview//Model Name"), Value("MacBook Pro"));
  // removeUnit: "3.2 GHz" -> 3200000000, "8 GB" -> bytes.
  EXPECT_EQ(get_tree_value(tree, "Hardware//Hardware Overview//Processor Speed").str(),
            "3200000000.0");
  EXPECT_EQ(get_tree_value(tree, "Memory//Memory Slots//BANK 1/DIMM0//Manufacturer"),
            Value("0x80AD"));
  // Commas at either end are cut.
  EXPECT_EQ(get_tree_value(tree, "USB//USB 3.1 Bus//Host Controller Driver"),
            Value("AppleUSBXHCITR"));
  EXPECT_EQ(get_tree_value(tree, "USB//USB 3.1 Bus//Card Reader//Product ID"), Value("0x8406"));
  // A line without ":" is skipped; a dedent closes the levels deeper than it.
  Value small =
      parse_profiler_output({"A:", "  B:", "    c: one", "  no colon", "  d: two", "E: e"});
  EXPECT_EQ(get_tree_value(small, "A//B//c"), Value("one"));
  EXPECT_EQ(get_tree_value(small, "A//d"), Value("two"));
  EXPECT_EQ(get_tree_value(small, "E"), Value("e"));
}

TEST(MacTreeTest, SysctlNamesArePathsAndALineWithoutColonFails) {
  Value tree = parse_sysctl_output(fixture("sysctl.txt"));
  EXPECT_EQ(get_tree_value(tree, "hw//memsize"), Value("17179869184"));
  EXPECT_EQ(get_tree_value(tree, "machdep//cpu//brand_string"), Value("Apple M1 Pro"));
  EXPECT_THROW(parse_sysctl_output({"hw.ncpu: 8", "garbage"}), ValueError);
}

TEST(MacTreeTest, IoregNodesNestByMarkerPosition) {
  Value tree = parse_ioreg_output(fixture("ioreg.txt"));
  EXPECT_EQ(get_tree_value(tree, "Root//\"IOKitBuildVersion\""),
            Value("\"Darwin Kernel Version 21.6.0\""));
  // Trimmed lines put the platform node at the root's marker position; its
  // keys keep the tree-drawing characters and quotes.
  EXPECT_EQ(get_tree_value(tree, "MacBookPro18,3//|   \"IOPlatformUUID\""),
            Value("\"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\""));
  EXPECT_EQ(get_tree_value(tree, "AppleARMPE//\"IOClass\""), Value("\"AppleARMPE\""));
  Value nested = parse_ioreg_output(
      {"+-o A  <class X>", "| +-o B  <class Y>", "|   k = v", "+-o C  <class Z>", "  k = w"});
  EXPECT_EQ(get_tree_value(nested, "A//B//|   k"), Value("v"));
  EXPECT_EQ(get_tree_value(nested, "C//k"), Value("w"));
}

}  // namespace
}  // namespace zorv::system::mac
