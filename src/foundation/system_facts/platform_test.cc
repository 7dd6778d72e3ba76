#include "foundation/system_facts/platform.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

class DistributionTest : public ::testing::Test {
 protected:
  void use(const std::string& os_release) {
    fallback_.reset();
    path_.reset();
    path_ = std::make_unique<ScopedSystemPath>(SystemPath::kOsRelease,
                                               tree_.write("os-release", os_release));
    fallback_ =
        std::make_unique<ScopedSystemPath>(SystemPath::kOsReleaseFallback, tree_.path("none"));
    reset_distribution_cache();
  }
  void TearDown() override {
    fallback_.reset();
    path_.reset();
    reset_distribution_cache();
  }
  TempTree tree_;
  std::unique_ptr<ScopedSystemPath> path_, fallback_;
};

TEST_F(DistributionTest, FamiliesGoByWholeIds) {
  struct Case {
    std::string os_release;
    bool deb, rpm, pacman;
  };
  const Case cases[] = {
      {"ID=ubuntu\nID_LIKE=debian\n", true, false, false},
      {"ID=opensuse-leap\nID_LIKE=\"suse opensuse\"\n", false, true, false},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", false, true, false},
      {"ID=manjaro\nID_LIKE=arch\n", false, false, true},
      {"ID=debianish\n", false, false, false},  // substring is not membership
      {"ID=univention\n", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release);
    use(c.os_release);
    EXPECT_EQ(is_deb_based(), c.deb);
    EXPECT_EQ(is_rpm_based(), c.rpm);
    EXPECT_EQ(is_pacman_based(), c.pacman);
  }
}

TEST_F(DistributionTest, ValuesAndIdLike) {
  use("# comment\nNAME=\"Ubuntu\"\nVERSION=\"22.04.4 LTS (Jammy Jellyfish)\"\nID=ubuntu\n"
      "ID_LIKE=debian\nVERSION_ID='22.04'\n");
  EXPECT_EQ(linux_distro_id(), "ubuntu");
  EXPECT_EQ(linux_distro_version(), "22.04.4 LTS (Jammy Jellyfish)");
  EXPECT_EQ(linux_distro_version_id(), "22.04");
  EXPECT_EQ(linux_distro_id_like(), (std::set<std::string>{"ubuntu", "debian"}));
  EXPECT_TRUE(linux_distro_id_like_contains({"deb"}));
  EXPECT_TRUE(linux_distro_id_like_contains({"xyz", "untu"}));
  EXPECT_FALSE(linux_distro_id_like_contains({"suse"}));
}

TEST_F(DistributionTest, MissingKeyAndMissingFile) {
  use("ID=debian\n");
  EXPECT_EQ(linux_distro_id_like(), (std::set<std::string>{"debian"}));
  try {
    (void)linux_distro_version();
    FAIL() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "'VERSION'");
  }
  use("");
  std::filesystem::remove(tree_.path("os-release"));
  EXPECT_THROW((void)linux_distro_id(), OSError);
}

TEST_F(DistributionTest, RealMachineIsDebian) {
  reset_distribution_cache();
  EXPECT_EQ(linux_distro_id(), "debian");
  EXPECT_TRUE(is_deb_based());
  EXPECT_TRUE(is_linux());
  EXPECT_TRUE(is_posix());
  EXPECT_FALSE(is_windows());
}

TEST(UcsTest, LsbReleaseDecides) {
  TempTree tree;
  {
    ScopedSystemPath p(SystemPath::kLsbRelease, tree.write("lsb", "DISTRIB_ID=Univention\n"));
    reset_distribution_cache();
    EXPECT_TRUE(is_ucs());
  }
  {
    ScopedSystemPath p(SystemPath::kLsbRelease, tree.path("missing"));
    reset_distribution_cache();
    EXPECT_FALSE(is_ucs());
  }
  reset_distribution_cache();
}

}  // namespace
}  // namespace zorv
