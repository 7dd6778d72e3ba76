#include "system/win/drives.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

TEST(WinDriveLettersTest, FreeDriveStartsAtTheLowerCasedLetter) {
  std::vector<std::string> asked;
  auto type = [&](const std::string& d) -> unsigned {
    asked.push_back(d);
    return d == "h:" ? 1 : 3;
  };
  EXPECT_EQ(free_drive("G", type), "h:");
  EXPECT_EQ(asked, (std::vector<std::string>{"g:", "h:"}));
  for (const char* start : {"1", "", "gh", "i"}) {
    SCOPED_TRACE(start);
    try {
      (void)free_drive(start, [](const std::string&) { return 3u; });
      FAIL() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "No free drive available");
    }
  }
}

TEST(WinDriveLettersTest, AvailableLetterWalksCUpToButNotZ) {
  std::set<char> used;
  for (char c = 'a'; c <= 'x'; ++c) used.insert(c);
  EXPECT_EQ(available_drive_letter(used), "y");
  used.insert('y');
  EXPECT_EQ(available_drive_letter(used), std::nullopt);
  EXPECT_EQ(available_drive_letter({'c', 'd'}), "e");
  EXPECT_EQ(available_drive_letter({}, "g", "h"), "g");
}

TEST(WinNetworkMountTest, MountPointsAndSchemes) {
  for (const char* ok : {"g:", "G:", "dynamic", "DYNAMIC"}) EXPECT_NO_THROW(check_mountpoint(ok));
  for (const char* bad : {"g", "gg:", "/mnt", "1:"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(check_mountpoint(bad), ValueError);
  }
  try {
    (void)plan_network_mount("webdav://srv/x", "", "", "", "PC1");
    FAIL() << "no error";
  } catch (const NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Mounting fs type 'webdav://srv/x' not implemented");
  }
  for (const char* bad : {"smb://srv", "smb://srv/", "cifs:///share"}) {
    SCOPED_TRACE(bad);
    try {
      (void)plan_network_mount(bad, "", "", "", "PC1");
      FAIL() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Bad smb/cifs uri '") + bad + "'");
    }
  }
}

TEST(WinNetworkMountTest, UncPathsDomainsAndUsers) {
  auto plan = plan_network_mount("SMB://srv/share/sub/dir", "DOM\\x\\user", "pw", "", "PC1");
  EXPECT_EQ(plan.remote, "\\\\srv\\share");
  EXPECT_EQ(plan.user, "DOM\\user");
  EXPECT_EQ(plan.password, "pw");
  plan = plan_network_mount("cifs://srv/share", "user", "", "", "PC1");
  EXPECT_EQ(plan.user, "PC1\\user");
  EXPECT_EQ(plan.password, std::nullopt);
  plan = plan_network_mount("cifs://srv/share", "user", "", "CORP", "PC1");
  EXPECT_EQ(plan.user, "CORP\\user");
  plan = plan_network_mount("cifs://srv/share", "", "", "CORP", "PC1");
  EXPECT_EQ(plan.user, std::nullopt);
  plan = plan_network_mount("webdavs://srv/dav/webdavs://x", "u", "p", "", "PC1");
  EXPECT_EQ(plan.remote, "https://srv/dav/https://x");
  EXPECT_EQ(plan.user, "u");
}

}  // namespace
}  // namespace zorv::system::win
