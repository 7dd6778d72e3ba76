#include "system/win/output.h"

#include <gtest/gtest.h>

namespace zorv::system::win {
namespace {

TEST(WinOutputTest, LinesDropOnlyTheFinalEmptyPieceAndEveryCarriageReturn) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"x\r\ry\r\n\r\n", {"xy", ""}},
      // 0x81 is u-umlaut, 0xC9 a box corner, 0xE1 sharp s in code page 850.
      {"M\x81ller \xC9\xE1\n", {"M\xC3\xBCller \xE2\x95\x94\xC3\x9F"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.bytes));
    EXPECT_EQ(output_lines(c.bytes), c.want);
  }
}

TEST(WinOutputTest, OnlyAListOfCodesOrTrueAcceptsAnExitCode) {
  EXPECT_TRUE(ExitCodePolicy{}.accepts(0));
  EXPECT_FALSE(ExitCodePolicy{}.accepts(1));
  EXPECT_TRUE((ExitCodePolicy{true, {}}.accepts(255)));
  EXPECT_TRUE((ExitCodePolicy{false, {3, 1}}.accepts(1)));
  EXPECT_FALSE((ExitCodePolicy{false, {3}}.accepts(1)));
}

TEST(WinOutputTest, FailureTexts) {
  EXPECT_EQ(exit_code_failure("cmd /c exit 3", 3, {"a", "b"}),
            "Command 'cmd /c exit 3' failed (3):\na\nb");
  EXPECT_EQ(general_failure("x", "boom"), "Command 'x' failed:\nboom");
  EXPECT_EQ(timeout_failure("ping", 2.0), "Command 'ping' timed out atfer 2.0 seconds");
  EXPECT_EQ(timeout_failure("ping", 2.015625), "Command 'ping' timed out atfer 2.015625 seconds");
  EXPECT_EQ(stderr_failure("x", "err"), "Command 'x' failed: err");
}

TEST(WinOutputTest, ListCommandsShowAsPythonListsAndJoinAsWindowsCommandLines) {
  EXPECT_EQ(command_display(WinCommand{"dir /b"}), "dir /b");
  EXPECT_EQ(command_display(WinCommand{std::vector<std::string>{"cmd", "/c", "it's"}}),
            "['cmd', '/c', \"it's\"]");
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  };
  // The same results as Python's subprocess.list2cmdline.
  const Case cases[] = {
      {{"a", "b c", ""}, "a \"b c\" \"\""},
      {{"a\\\\b", "c\"d"}, "a\\\\b c\\\"d"},
      {{"dir\\ with\\"}, "\"dir\\ with\\\\\""},
      {{"x\\\"y"}, "x\\\\\\\"y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(join_command_line(c.argv), c.want);
  }
}

}  // namespace
}  // namespace zorv::system::win
