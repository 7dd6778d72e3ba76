// Runs under Wine: drive letters of the prefix's dosdevices, disk space,
// and the network-drive calls' handling of what cannot be connected here.
#include "system/windows/drives_win.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

TEST(WinDrivesTest, LettersOfThePrefix) {
  // C: (the prefix) exists; the first free letter from "d" is not C.
  std::string free = getFreeDrive("D");
  EXPECT_EQ(free.size(), 2u);
  EXPECT_GE(free[0], 'd');
  auto available = get_available_drive_letter();
  ASSERT_TRUE(available);
  EXPECT_NE(*available, "c");
  EXPECT_NE(*available, "z");
  EXPECT_THROW(getFreeDrive("1"), RuntimeError);
}

TEST(WinDrivesTest, DiskSpaceOfABareLetter) {
  DiskSpace d = getDiskSpaceUsage("c");
  EXPECT_GT(d.capacity, 0u);
  EXPECT_EQ(d.used, d.capacity - d.available);
  EXPECT_GE(d.usage, 0.0);
  EXPECT_LE(d.usage, 1.0);
}

TEST(WinDrivesTest, MountChecksBeforeTouchingTheNetwork) {
  EXPECT_THROW(mount("smb://srv/share", "/mnt"), ValueError);
  EXPECT_THROW(mount("webdav://srv/x", "g:"), NotImplementedError);
  EXPECT_THROW(mount("smb://srv", "g:"), ValueError);
  // Nothing connected: returns normally. Wine has no network provider and
  // answers every WNet call with "no network" (1222), which propagates.
  try {
    umount("q:");
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), 1222) << e.what();
  }
}

}  // namespace
}  // namespace zorv::system::win
