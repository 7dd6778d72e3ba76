#include "bootapp/netboot/firmware.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bootapp/netboot/boot_paths.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "system/testing/stub_tools.h"

namespace zorv::bootapp {
namespace {

TEST(FirmwareTest, LocalBootFollowsTheCurrentEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool want;
  };
  const Case cases[] = {
      {"current entry is the boot image",
       {"BootCurrent: 0003", "BootOrder: 0001,0003",
        "Boot0001* debian\tHD(1,GPT,...)/File(\\EFI\\debian\\shimx64.efi)",
        "Boot0003* zorvbootimage\tHD(2,GPT,...)/File(\\EFI\\zorv\\grubx64.efi)"},
       true},
      {"another entry is current",
       {"BootCurrent: 0001", "BootOrder: 0001,0003", "Boot0001* debian\tHD(1,GPT,...)",
        "Boot0003* zorvbootimage\tHD(2,GPT,...)"},
       false},
      {"no entry names the boot image", {"BootCurrent: 0001", "Boot0001* debian"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing_shows_local_boot(c.lines), c.want);
  }
  EXPECT_THROW(listing_shows_local_boot({"BootOrder: 0001", "Boot0001* zorvbootimage"}),
               RuntimeError);
}

TEST(FirmwareTest, SecureBootAndLocalBootThroughTheTools) {
  test_support::TempTree tree;
  BootPaths paths;
  paths.firmware_efi = tree.path("efi");
  ScopedBootPaths scoped(paths);
  system::StubTools tools;

  EXPECT_FALSE(isUEFI());
  tools.add("mokutil", "echo 'SecureBoot enabled'");
  EXPECT_FALSE(isSecureboot());  // not UEFI: the tool is not asked
  EXPECT_EQ(tools.log("mokutil"), "");

  std::filesystem::create_directories(paths.firmware_efi);
  EXPECT_TRUE(isUEFI());
  EXPECT_TRUE(isSecureboot());
  EXPECT_EQ(tools.log("mokutil"), "--sb-state\n");
  tools.add("mokutil", "echo 'SecureBoot disabled'");
  EXPECT_FALSE(isSecureboot());
  tools.add("mokutil", "echo 'EFI variables are not supported on this system' >&2; exit 1");
  EXPECT_FALSE(isSecureboot());

  tools.add("efibootmgr", "printf 'BootCurrent: 0002\\nBoot0002* zorvbootimage\\n'");
  EXPECT_TRUE(isLocalBoot());
  tools.add("efibootmgr", "exit 2");
  EXPECT_FALSE(isLocalBoot());
}

}  // namespace
}  // namespace zorv::bootapp
