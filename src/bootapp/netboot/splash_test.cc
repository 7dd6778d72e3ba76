#include "bootapp/netboot/splash.h"

#include <gtest/gtest.h>

#include "bootapp/netboot/boot_paths.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "system/testing/stub_tools.h"

namespace zorv::bootapp {
namespace {

TEST(SplashTest, MessagesGoToPlymouthAsArgumentLists) {
  system::StubTools tools;
  tools.add("plymouth", "exit 1");  // its status is ignored
  show_message("abc; rm -rf /", Value(5));
  show_message("half", Value(2.5));  // rounded as Python rounds: 2
  show_error();
  EXPECT_EQ(tools.log("plymouth"),
            "system-update\n--progress\n5\n"
            "display-message\n--text\n5 % - abc; rm -rf /\n"
            "system-update\n--progress\n2\n"
            "display-message\n--text\n2 % - half\n"
            "display-message\n--text\nSomething went wrong, please check the log.\n");
}

TEST(SplashTest, MissingPlymouthIsNoFailure) {
  system::StubTools tools;
  ::setenv("PATH", tools.dir().c_str(), 1);
  system::clear_which_cache();
  EXPECT_NO_THROW(show_message("text"));
}

TEST(SplashTest, SwitchesTerminalsOnlyWhenNeeded) {
  test_support::TempTree tree;
  BootPaths paths;
  paths.active_tty = tree.write("active", "tty1\n");
  ScopedBootPaths scoped(paths);
  system::StubTools tools;
  // The stand-in chvt switches the terminal the way the kernel would.
  tools.add("chvt", "echo tty$1 > " + paths.active_tty);
  tools.add("plymouth");

  EXPECT_EQ(get_active_tty(), "tty1");
  EXPECT_EQ(get_active_ui(), "splash");
  set_active_ui("splash");
  EXPECT_EQ(tools.log("chvt"), "");
  set_active_ui("tui");
  EXPECT_EQ(get_active_ui(), "tui");
  EXPECT_EQ(tools.log("plymouth"), "hide-splash\n");
  EXPECT_EQ(tools.log("chvt"), "2\n");
  set_active_ui("splash");
  EXPECT_EQ(tools.log("chvt"), "2\n1\n");
  EXPECT_EQ(tools.log("plymouth"), "hide-splash\nshow-splash\n");

  tools.add("chvt", "exit 3");
  EXPECT_THROW(set_active_ui("tui"), RuntimeError);
  BootPaths missing = paths;
  missing.active_tty = tree.path("nothing");
  ScopedBootPaths gone(missing);
  EXPECT_THROW(get_active_tty(), OSError);
}

}  // namespace
}  // namespace zorv::bootapp
