#include "formats/text_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "formats/config_file.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

TEST(TextFileTest, ReadsThroughTheEncodingChain) {
  TempTree tree;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"utf8", "a\xC3\xA4\nb\r\nc", {"a\xC3\xA4\n", "b\r\n", "c"}},
      {"utf8 bom stays", "\xEF\xBB\xBFx\n", {"\xEF\xBB\xBFx\n"}},
      {"utf16le bom", std::string("\xFF\xFEx\0\n\0y\0", 8), {"x\n", "y"}},
      {"utf16be bom", std::string("\xFE\xFF\0x\0\n\0y", 8), {"x\n", "y"}},
      // Without a mark UTF-16 is never guessed: valid UTF-8 stays UTF-8...
      {"utf16 no bom, valid utf8",
       std::string("x\0\n\0", 4),
       {std::string("x\0\n", 3), std::string("\0", 1)}},
      // ...and the rest is ISO-8859-1.
      {"latin1", "caf\xE9\n", {"caf\xC3\xA9\n"}},
      {"truncated utf8 at the end", "ok\xC3", {"ok\xC3\x83"}},
      {"every boundary",
       "a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\rj",
       {"a\v", "b\f", "c\x1c", "d\x1d", "e\x1e", "f\xC2\x85", "g\xE2\x80\xA8", "h\xE2\x80\xA9",
        "i\r", "j"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextFile f(tree.write("f", c.bytes));
    EXPECT_EQ(f.readlines().to_vector(), c.want);
    EXPECT_EQ(f.getLines(), c.want);
  }
}

TEST(TextFileTest, WritelinesAppendsSeparatorAndNeedsAHandle) {
  TempTree tree;
  TextFile f(tree.path("out"));
  try {
    f.writelines({"a"});
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "File not opened");
  }
  EXPECT_THROW(f.write("x"), OSError);
  f.open("w");
  f.writelines({"a", "b\n"});
  f.close();
  EXPECT_EQ(tree.read("out"), "a\nb\n\n");
  EXPECT_EQ(f.getLines(), (std::vector<std::string>{"a\n", "b\n\n"}));
  // With a handle open, readlines reads nothing.
  f.open("r");
  EXPECT_TRUE(f.readlines().empty());
  f.close();
}

TEST(TextFileTest, OpenForWritingTruncatesOnlyUnderTheLock) {
  TempTree tree;
  std::string path = tree.write("f", "old content\n");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  TextFile f(path, 300);
  auto started = std::chrono::steady_clock::now();
  try {
    f.open("w");
    FAIL() << "opened despite the lock";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to lock file '" + path + "' after 300 millis");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(tree.read("f"), "old content\n");
  // Readers share.
  TextFile reader(path, 0 + 100);
  EXPECT_EQ(reader.readlines().size(), 1u);
  ::close(fd);
  // A time-out of 0 never tries.
  TextFile never(path, 0);
  EXPECT_THROW(never.open("r"), OSError);
  f.open("w");
  f.close();
  EXPECT_EQ(tree.read("f"), "");
}

TEST(FileTest, OwnerModeCreateAndDelete) {
  TempTree tree;
  File f(tree.path("new"));
  EXPECT_FALSE(f.exists());
  f.create(Value(), Value(), Value("640"));
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  f.chown(Value("root"), Value(-1));
  try {
    f.chown(Value("no-such-user-zorv"), Value());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Unknown user 'no-such-user-zorv'");
  }
  try {
    f.chown(Value(), Value("no-such-group-zorv"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Unknown group 'no-such-group-zorv'");
  }
  f.delete_file();
  EXPECT_FALSE(f.exists());
  f.delete_file();
}

TEST(ConfigFileTest, CutsCommentsOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"(key = "a;b" ; note)", {R"(key = "a;b" )"}},
      {R"(key = 'a#b' # note)", {R"(key = 'a#b' )"}},
      {R"(a\;b)", {R"(a\;b)"}},
      {"   ; whole comment", {}},
      {"# whole", {}},
      {"   ", {}},
      {"  indented = 1  ", {"indented = 1"}},
      {"x;", {"x"}},
      {";x", {}},
      {R"(s = "unclosed ; still quoted)", {R"(s = "unclosed ; still quoted)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ConfigFile f("/nonexistent");
    EXPECT_EQ(f.parse({c.line}), c.want);
  }
  ConfigFile keep("/nonexistent", 2000, {";", "#"}, false);
  EXPECT_EQ(keep.parse({"   indented = 1  \n"}), std::vector<std::string>{"   indented = 1"});
}

}  // namespace
}  // namespace zorv::formats
