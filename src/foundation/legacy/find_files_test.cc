#include "foundation/legacy/find_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/legacy/general.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::legacy {
namespace {

namespace fs = std::filesystem;

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zorv-find-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    root_ = templ;
    for (const char* d : {"sub1/deep", "sub2", "other"}) fs::create_directories(root_ + "/" + d);
    for (const char* f :
         {"top.txt", "top.log", "sub1/a.txt", "sub1/deep/b.txt", "sub2/c.log", "other/d.txt"})
      std::ofstream(root_ + "/" + f) << f;
    fs::create_symlink("top.txt", root_ + "/link.txt");
    fs::create_directory_symlink("sub1", root_ + "/sublink");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> find(FindFilesOptions o) {
    auto v = findFiles(root_, std::move(o));
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::shared_ptr<const Pattern> re(const char* p) { return std::make_shared<Pattern>(p); }
  std::string root_;
};

TEST_F(FindFilesTest, OptionsTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    FindFilesOptions options;
    V want;
  };
  FindFilesOptions include_sub;
  include_sub.includeDir = re("^sub");
  FindFilesOptions no_dirs;
  no_dirs.returnDirs = false;
  no_dirs.excludeFile = re(R"(\.log$)");
  FindFilesOptions no_links;
  no_links.returnLinks = false;
  no_links.includeFile = re("txt");
  FindFilesOptions follow;
  follow.followLinks = true;
  follow.excludeDir = re("^(other|deep)$");
  follow.prefix = "p";
  const Case cases[] = {
      {"all",
       {},
       V{"link.txt", "other", "other/d.txt", "sub1", "sub1/a.txt", "sub1/deep", "sub1/deep/b.txt",
         "sub2", "sub2/c.log", "sublink", "top.log", "top.txt"}},
      {"includeDir keeps top-level files", include_sub,
       // "deep" does not match either: the same options hold further down.
       V{"link.txt", "sub1", "sub1/a.txt", "sub2", "sub2/c.log", "sublink", "top.log", "top.txt"}},
      {"no dirs, no logs", no_dirs,
       V{"link.txt", "other/d.txt", "sub1/a.txt", "sub1/deep/b.txt", "sublink", "top.txt"}},
      {"no links", no_links,
       V{"other", "other/d.txt", "sub1", "sub1/a.txt", "sub1/deep", "sub1/deep/b.txt", "sub2",
         "top.txt"}},
      {"follow links", follow,
       V{"p/link.txt", "p/sub1", "p/sub1/a.txt", "p/sub2", "p/sub2/c.log", "p/sublink",
         "p/sublink/a.txt", "p/top.log", "p/top.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find(c.options), c.want);
  }
}

TEST_F(FindFilesTest, LinkBackIntoItsTreeEnds) {
  fs::create_directory_symlink("..", root_ + "/sub2/up");
  FindFilesOptions o;
  o.followLinks = true;
  auto v = find(o);
  EXPECT_TRUE(std::count(v.begin(), v.end(), "sub2/up"));
  EXPECT_FALSE(std::count(v.begin(), v.end(), "sub2/up/top.txt"));
}

TEST_F(FindFilesTest, IsLazyAndReportsMissingDirectories) {
  FindFilesGenerator gen(root_, {});
  EXPECT_TRUE(gen.next().has_value());
  FindFilesGenerator missing(root_ + "/none", {});
  try {
    missing.next();
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

TEST_F(FindFilesTest, AgreesWithPythonOsWalk) {
  auto ours = find({});
  std::string out = test_support::run_python(R"PY(
import os, sys
root = open(sys.argv[1]).read()
res = []
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        res.append(os.path.relpath(os.path.join(d, n), root))
print("\n".join(sorted(res)))
)PY",
                                             root_);
  std::string joined;
  for (const auto& p : ours) joined += p + "\n";
  EXPECT_EQ(joined, out);
}

TEST(PatternTest, SearchesPythonSyntax) {
  EXPECT_TRUE(Pattern(R"((?P<x>ab)c)").search("zzabc"));
  EXPECT_TRUE(Pattern(R"(^\w+$)").search("Grüße"));
  EXPECT_FALSE(Pattern("^a").search("ba"));
  EXPECT_TRUE(Pattern("A", 2).search("a"));
  EXPECT_THROW(Pattern("("), ValueError);
}

TEST(GeneralTest, Md5sumAgreesWithTheTool) {
  char templ[] = "/tmp/zorv-md5-XXXXXX";
  int fd = mkstemp(templ);
  ASSERT_GE(fd, 0);
  std::string data(1200000, 'q');
  data += "end";
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  std::string out = test_support::run_python(R"PY(
import subprocess, sys
print(subprocess.run(["md5sum", open(sys.argv[1]).read()], capture_output=True, text=True).stdout.split()[0], end="")
)PY",
                                             templ);
  EXPECT_EQ(md5sum(templ), out);
  unlink(templ);
  EXPECT_THROW(md5sum("/nonexistent/x"), OSError);
}

TEST(GeneralTest, RandomStringDrawsFromTheAlphabet) {
  EXPECT_EQ(randomString(0), "");
  std::string s = randomString(200);
  EXPECT_EQ(s.size(), 200u);
  EXPECT_EQ(s.find_first_not_of(kRandomStringCharacters), std::string::npos);
  EXPECT_EQ(randomString(3, "ä"), "äää");
  EXPECT_NE(randomString(32), randomString(32));
  EXPECT_THROW(randomString(1, ""), ValueError);
}

TEST(GeneralTest, GetfqdnPrefersValidEnvironmentNames) {
  setenv("ZORV_HOST_ID", "not valid", 1);
  setenv("ZORV_HOSTNAME", "Client1.Example.ORG.", 1);
  EXPECT_EQ(getfqdn(), "client1.example.org");
  unsetenv("ZORV_HOSTNAME");
  unsetenv("ZORV_HOST_ID");
  try {
    getfqdn("localhost");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Bad fqdn: '", 0), 0u);
  }
}

std::vector<std::string> g_fallback_argv;
void record_fallback(const std::vector<std::string>& argv) { g_fallback_argv = argv; }

TEST(GeneralTest, RemoveDirectory) {
  char templ[] = "/tmp/zorv-rm-XXXXXX";
  ASSERT_TRUE(mkdtemp(templ));
  fs::create_directories(std::string(templ) + "/a/b");
  std::ofstream(std::string(templ) + "/a/b/f") << "x";
  set_remove_directory_fallback(&record_fallback);
  removeDirectory(templ);
  EXPECT_FALSE(fs::exists(templ));
  EXPECT_TRUE(g_fallback_argv.empty());
  try {
    removeDirectory(templ);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  set_remove_directory_fallback(nullptr);
}

}  // namespace
}  // namespace zorv::legacy
