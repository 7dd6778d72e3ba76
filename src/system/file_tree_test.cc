#include "system/file_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/process/execute.h"

namespace zorv::system {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-tree-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    (void)::system(("chattr -R -i " + path.string() + " 2>/dev/null").c_str());
    fs::remove_all(path);
  }
};

void write_file(const fs::path& p, size_t size, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, fill);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class RecordingProgress : public ProgressReporter {
 public:
  void reset() override { events.push_back("reset"); }
  void setEnd(int64_t end) override { events.push_back("end " + std::to_string(end)); }
  void setMessage(const std::string& m) override { messages.push_back(m); }
  void addToState(int64_t a) override { state += a; }
  void setState(int64_t s) override { events.push_back("state " + std::to_string(s)); }
  std::vector<std::string> events, messages;
  int64_t state = 0;
};

TEST(FileTreeTest, SizesAndCountsTreatLinksAsSpecified) {
  TempDir d;
  write_file(d.path / "t/big", 5000);
  write_file(d.path / "t/sub/small", 10);
  fs::create_symlink(d.path / "t/big", d.path / "t/link");
  Value t(d.path.string() + "/t");
  EXPECT_EQ(getSize(t), 5010);
  EXPECT_EQ(countFiles(t), 2);
  EXPECT_EQ(getDirectorySize(t), 5010);
  EXPECT_EQ(getCountAndSize(t), (std::pair<int64_t, int64_t>{3, 10010}));
  Value missing((d.path / "none").string());
  EXPECT_EQ(getSize(missing), 0);
  EXPECT_EQ(countFiles(missing), 0);
  try {
    (void)getDirectorySize(missing);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

TEST(FileTreeTest, LinkCycleRaisesInsteadOfLooping) {
  TempDir d;
  write_file(d.path / "t/a/f", 1);
  fs::create_directory_symlink(d.path / "t", d.path / "t/a/back");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    try {
      if (round == 0)
        (void)getCountAndSize(Value((d.path / "t").string()));
      else
        system::copy(Value((d.path / "t").string()), Value((d.path / "out").string()));
      FAIL();
    } catch (const OSError& e) {
      EXPECT_EQ(e.error_number(), ELOOP);
    }
  }
}

TEST(FileTreeTest, MkdirSetsModeOnEveryLevelDespiteUmask) {
  TempDir d;
  mode_t old = ::umask(077);
  mkdir(Value((d.path / "a/b/c").string()));
  ::umask(old);
  for (const char* p : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(p);
    struct stat st;
    ASSERT_EQ(::stat((d.path / p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  ::chmod((d.path / "a").c_str(), 0700);
  mkdir(Value((d.path / "a").string()));  // exists: unchanged
  struct stat st;
  ::stat((d.path / "a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  write_file(d.path / "file", 1);
  try {
    mkdir(Value((d.path / "file").string()));
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.message(), "A file with the same name as the desired dir, '" +
                               (d.path / "file").string() + "', already exists.");
  }
}

TEST(FileTreeTest, CopyRules) {
  TempDir d;
  write_file(d.path / "src/a", 3);
  write_file(d.path / "src/sub/b", 4);
  fs::create_directory(d.path / "empty");
  fs::create_directory(d.path / "existing");
  auto p = [&](const char* s) { return Value((d.path / s).string()); };
  struct Case {
    std::string src, dst;
    std::vector<std::string> want;  // paths that must exist afterwards
  };
  const Case cases[] = {
      {"src/*", "content", {"content/a", "content/sub/b"}},
      {"src", "existing", {"existing/src/a", "existing/src/sub/b"}},
      {"src", "fresh", {"fresh/a", "fresh/sub/b"}},
      {"src/a", "existing", {"existing/a"}},
      {"src/a", "deep/er/file", {"deep/er/file"}},
      {"missing", "nowhere", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    system::copy(p(c.src.c_str()), p(c.dst.c_str()));
    for (const auto& w : c.want) EXPECT_TRUE(fs::exists(d.path / w)) << w;
  }
  EXPECT_FALSE(fs::exists(d.path / "nowhere"));
  system::copy(p("empty"), p("existing"));
  EXPECT_FALSE(fs::exists(d.path / "existing/empty"));
  try {
    system::copy(p("missing/*"), p("x"));
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.message(), "Source directory '" + (d.path / "missing").string() + "' not found");
  }
  try {
    system::copy(p("src"), p("src/a"));
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EEXIST);
  }
}

TEST(FileTreeTest, CopyReportsProgressPerFile) {
  TempDir d;
  for (int i = 0; i < 120; ++i) write_file(d.path / "src" / fmt::format("f{:03}", i), 1500);
  auto progress = std::make_shared<RecordingProgress>();
  system::copy(Value((d.path / "src").string()), Value((d.path / "dst").string()), progress);
  ASSERT_EQ(progress->messages.size(), 120u);
  EXPECT_EQ(progress->messages.front().substr(0, 10), "[  1/120] ");
  EXPECT_EQ(progress->messages.back().substr(0, 10), "[120/120] ");
  EXPECT_NE(progress->messages.front().find(" (1KiB)"), std::string::npos);
  EXPECT_EQ(progress->events, (std::vector<std::string>{"reset", "end 180000", "state 180000"}));
  EXPECT_EQ(progress->state, 180000);
}

TEST(FileTreeTest, CopyMatchesCpWithLinksAndOddNames) {
  TempDir d;
  fs::path src = d.path / "src";
  write_file(src / "plain", 100000, 'p');
  write_file(src / "nested/deeper/file", 3, 'n');
  write_file(src / std::string("latin\xE9\xFF"), 7, 'l');
  write_file(src / "exec", 5, 'e');
  fs::permissions(src / "exec", fs::perms::owner_all | fs::perms::group_read);
  fs::create_symlink("plain", src / "link");
  fs::create_directory(src / "emptydir");
  system::copy(Value(src.string()), Value((d.path / "ours").string()));
  auto cp = execute_argv({"cp", "-aL", src.string(), (d.path / "theirs").string()});
  (void)cp;
  EXPECT_EQ(execute_argv({"diff", "-r", (d.path / "ours").string(), (d.path / "theirs").string()}),
            std::vector<std::string>{});
  struct stat a, b;
  ::stat((src / "exec").c_str(), &a);
  ::stat((d.path / "ours/exec").c_str(), &b);
  EXPECT_EQ(a.st_mode, b.st_mode);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(d.path / "ours/link"), std::string(100000, 'p'));
}

TEST(FileTreeTest, DataThatCannotBeWrittenFailsTheCopy) {
  TempDir d;
  write_file(d.path / "src", 10, 'n');
  write_file(d.path / "dst", 3, 'o');
  if (::system(("chattr +i " + (d.path / "dst").string() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr unavailable on this file system";
  try {
    system::copy(Value((d.path / "src").string()), Value((d.path / "dst").string()));
    FAIL() << "copy onto an immutable file reported success";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EPERM);
  }
  EXPECT_EQ(read_file(d.path / "dst"), "ooo");
}

TEST(FileTreeTest, FormatsFileSizesInBase2) {
  struct Case {
    int64_t size;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{0, "0B"},
                                         {1023, "1023B"},
                                         {1024, "1KiB"},
                                         {1536, "2KiB"},
                                         {2560, "2KiB"},
                                         {1048576, "1MiB"}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(format_file_size(c.size), c.want);
  }
}

}  // namespace
}  // namespace zorv::system
