#include "windows/efi/nvram_stats.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::windows {
namespace {

class ScopedEfivars {
 public:
  explicit ScopedEfivars(std::string dir) : saved_(efivars_directory()) {
    set_efivars_directory(std::move(dir));
  }
  ~ScopedEfivars() { set_efivars_directory(saved_); }

 private:
  std::string saved_;
};

TEST(EFINVRAMStatsTest, DerivesSizesAndUsage) {
  EFINVRAMStats stats{1024, 64, 16, 8};
  EXPECT_EQ(stats.blocks_used(), 48u);
  EXPECT_EQ(stats.size_total(), 65536u);
  EXPECT_EQ(stats.size_free(), 16384u);
  EXPECT_EQ(stats.size_available(), 8192u);
  EXPECT_EQ(stats.size_used(), 49152u);
  EXPECT_DOUBLE_EQ(stats.usage(), 0.75);
  EXPECT_EQ(stats.text(),
            "EFINVRAMStats(block_size=1024, blocks_total=64, blocks_free=16, blocks_available=8)");

  EFINVRAMStats empty{4096, 0, 0, 0};
  EXPECT_EQ(empty.usage(), 0.0);
  EXPECT_EQ(empty.size_used(), 0u);
}

TEST(EFINVRAMStatsTest, MissingDirectoryIsARuntimeError) {
  test_support::TempTree tree;
  ScopedEfivars scoped(tree.path("efivars"));
  try {
    (void)get_efi_nvram_stats();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "EFI variables filesystem not found at " + tree.path("efivars"));
  }
  // A plain file where the directory should be is no store either.
  tree.write("efivars", "x");
  EXPECT_THROW((void)get_efi_nvram_stats(), RuntimeError);
}

// The figures come straight from statvfs: coreutils' `stat -f` reads the same
// call and is the oracle. A small tmpfs gives figures that do not change
// while the test runs.
TEST(EFINVRAMStatsTest, FiguresMatchStatOfTheFileSystem) {
  test_support::TempTree tree;
  std::string dir = tree.path("efivars");
  std::filesystem::create_directories(dir);
  bool mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  struct Unmount {
    const std::string& dir;
    bool on;
    ~Unmount() {
      if (on) ::umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{dir, mounted};
  if (mounted)
    std::ofstream(dir + "/Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c") << std::string(5000, 'x');
  ScopedEfivars scoped(dir);
  EFINVRAMStats stats = get_efi_nvram_stats();
  std::string command = "stat -f -c '%s %b %f %a' " + dir;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned long long bsize = 0, blocks = 0, bfree = 0, bavail = 0;
  ASSERT_EQ(std::fscanf(pipe, "%llu %llu %llu %llu", &bsize, &blocks, &bfree, &bavail), 4);
  ::pclose(pipe);
  EXPECT_EQ(stats.block_size, bsize);
  EXPECT_EQ(stats.blocks_total, blocks);
  if (mounted) {
    EXPECT_EQ(stats.blocks_free, bfree);
    EXPECT_EQ(stats.blocks_available, bavail);
    EXPECT_EQ(stats.size_total(), 65536u);
    EXPECT_EQ(stats.blocks_used(), 2u);
  }
}

}  // namespace
}  // namespace zorv::windows
