#include "formats/archive.h"

#include <gtest/gtest.h>

#include "formats/product_package_file.h"
#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "system/testing/stub_tools.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

TEST(ArchiveTest, TarNamesUnescape) {
  struct Case {
    std::string_view printed, name;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\\\\b", "a\\b"},
      {"nl\\nline", "nl\nline"},
      {"\\303\\274ber", "\xc3\xbc" "ber"},
      {"tab\\there", "tab\there"},
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(unescape_tar_name(c.printed), c.name);
  }
}

TEST(ArchiveTest, InnerArchiveEndings) {
  EXPECT_EQ(strip_archive_ending("ZORV.cpio.gz"), "ZORV");
  EXPECT_EQ(strip_archive_ending("CLIENT_DATA.custom.tar"), "CLIENT_DATA.custom");
  EXPECT_EQ(strip_archive_ending("SERVER_DATA.tar.bz2"), "SERVER_DATA");
  EXPECT_EQ(strip_archive_ending("ZORV"), std::nullopt);
  EXPECT_EQ(strip_archive_ending(".tar"), std::nullopt);
}

TEST(ArchiveTest, PrivateDirsAreNewAndClosed) {
  TempTree tmp;
  std::string a = make_private_dir(tmp.root(), ".zorv.pack.");
  std::string b = make_private_dir(tmp.root(), ".zorv.pack.");
  EXPECT_NE(a, b);
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(a.size(), tmp.root().size() + 1 + 11 + 5);
}

// pigz is used only when the configuration allows it and it is new enough;
// otherwise gzip archives go through gzip and still come out right.
TEST(ArchiveTest, PigzGate) {
  TempTree tmp;
  tmp.write("src/f", "content\n");
  std::string conf_off = tmp.write("off.conf", "[packages]\nuse_pigz = false\n");

  struct Case {
    std::string config;
    bool old_stub;
    bool want;
  };
  const Case cases[] = {
      {tmp.path("missing.conf"), false, true},
      {conf_off, false, false},
      {tmp.path("missing.conf"), true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::optional<system::StubTools> stubs;
    if (c.old_stub) {
      stubs.emplace();
      stubs->add("pigz", "echo 'pigz 2.2.2'");
    }
    set_pigz_config_file(c.config);
    reset_archive_tool_cache();
    EXPECT_EQ(pigz_usable(), c.want);
    std::string archive = tmp.path("a" + std::to_string(n++) + ".tar.gz");
    TarArchive(archive, "gzip").create({"f"}, tmp.path("src"));
    EXPECT_EQ(getFileType(archive), ".gz");
    EXPECT_EQ(TarArchive(archive).content(), std::vector<std::string>{"f"});
    if (stubs) EXPECT_NE(stubs->log("pigz"), "");  // asked for its version only
  }
  set_pigz_config_file("");
  reset_archive_tool_cache();
}

TEST(ArchiveTest, MissingToolFailsTheOperation) {
  TempTree tmp;
  tmp.write("src/f", "x");
  system::StubTools stubs;
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", stubs.dir().c_str(), 1);
  system::clear_which_cache();
  try {
    TarArchive(tmp.path("a.tar")).create({"f"}, tmp.path("src"));
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to create archive '" + tmp.path("a.tar") +
                  "': Command 'tar' not found in PATH");
  }
  ::setenv("PATH", saved.c_str(), 1);
  system::clear_which_cache();
}

}  // namespace
}  // namespace zorv::formats
