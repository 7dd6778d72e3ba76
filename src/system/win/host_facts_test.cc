#include "system/win/host_facts.h"

#include <gtest/gtest.h>

namespace zorv::system::win {
namespace {

TEST(WinHotfixTest, NameFollowsVersionAndArchitecture) {
  struct Case {
    unsigned major, minor;
    const char* arch;
    const char* want;
  };
  const Case cases[] = {
      {10, 0, "x64", "drovanek-win10-win2016-x64-glb"},
      {6, 1, "x86", "drovanek-win7-x86-glb"},
      {6, 1, "x64", "drovanek-win7-win2008r2-x64-glb"},
      {6, 0, "x86", "drovanek-vista-win2008-x86-glb"},
      {6, 2, "x64", "drovanek-win8-win2012-x64-glb"},
      {6, 3, "x86", "drovanek-win81-x86-glb"},
      {11, 0, "x64", "drovanek-win11-x64-glb"},
      {6, 4, "x86", "drovanek-unknown-x86-glb"},
      {5, 1, "x64", "drovanek-unknown-x64-glb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hotfix_name(c.major, c.minor, c.arch), c.want);
  }
}

TEST(WinFqdnTest, ComputerNameKeepsItsPlaceAndShortAnswersAreIgnored) {
  EXPECT_EQ(fqdn_from("PC1", "pc1"), "pc1");
  EXPECT_EQ(fqdn_from("PC1", "pc1.lan"), "pc1");
  EXPECT_EQ(fqdn_from("PC1", "Other.Corp.Example"), "pc1.corp.example");
}

TEST(WinSimilarityTest, RatiosOfKnownPairs) {
  EXPECT_DOUBLE_EQ(similarity_ratio("Intel(R) Ethernet", "Intel Ethernet Connection"),
                   0.6666666666666666);
  EXPECT_DOUBLE_EQ(similarity_ratio("", ""), 1.0);
  EXPECT_DOUBLE_EQ(similarity_ratio("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(similarity_ratio("abc", "abc"), 1.0);
}

TEST(WinSimilarityTest, StrictlyBetterWinsAndZeroNeverSelects) {
  auto choice =
      choose_interface({"Loopback", "Realtek PCIe GbE", "Realtek PCIe GbE"}, "Realtek PCIe");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->index, 1u);
  EXPECT_FALSE(choose_interface({"abc", "def"}, "xyz"));
  EXPECT_FALSE(choose_interface({}, "eth0"));
}

}  // namespace
}  // namespace zorv::system::win
