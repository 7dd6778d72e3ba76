#include "formats/archive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "formats/member_check.h"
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
      {"\\303\\274ber",
       "\xc3\xbc"
       "ber"},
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
    if (stubs) {
      EXPECT_NE(stubs->log("pigz"), "");  // asked for its version only
    }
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
    EXPECT_EQ(std::string(e.what()), "Failed to create archive '" + tmp.path("a.tar") +
                                         "': Command 'tar' not found in PATH");
  }
  ::setenv("PATH", saved.c_str(), 1);
  system::clear_which_cache();
}

}  // namespace
}  // namespace zorv::formats

namespace zorv::formats {
namespace {

// The check passes every byte of a sound archive on, whatever the pieces
// the stream arrives in, and counts every member.
TEST(MemberCheckTest, PassesSoundArchivesInAnyPieces) {
  TempTree tmp;
  std::string long_name = std::string(120, 'a') + "/" + std::string(150, 'b');
  tmp.write("src/" + long_name, "long\n");
  tmp.write("src/plain", std::string(1000, 'x'));
  std::filesystem::create_symlink("plain", tmp.path("src/link"));
  struct Case {
    std::vector<std::string> argv;
    internal::MemberCheck::Format format;
  };
  std::vector<std::string> names = {std::string(120, 'a'), long_name, "plain", "link"};
  const Case cases[] = {
      {{"tar", "--format=gnu", "-cf", "-"}, internal::MemberCheck::Format::kTar},
      {{"tar", "--format=pax", "-cf", "-"}, internal::MemberCheck::Format::kTar},
      {{"cpio", "-o", "--quiet", "-H", "newc"}, internal::MemberCheck::Format::kCpio},
      {{"cpio", "-o", "--quiet", "-H", "crc"}, internal::MemberCheck::Format::kCpio},
      {{"cpio", "-o", "--quiet", "-H", "odc"}, internal::MemberCheck::Format::kCpio},
      {{"cpio", "-o", "--quiet", "-H", "bin"}, internal::MemberCheck::Format::kCpio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[2] + c.argv.back());
    system::SpawnOptions spawn;
    spawn.argv = c.argv;
    std::string list;
    if (c.argv[0] == "tar") {
      spawn.argv.push_back("--no-recursion");
      for (const auto& n : names) spawn.argv.push_back(n);
    } else {
      for (const auto& n : names) list += n + "\n";
      spawn.stdin_mode = system::StdinMode::kPipe;
      spawn.stdin_data = list;
    }
    spawn.working_directory = tmp.path("src");
    system::Completed done = system::run(spawn);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    for (size_t piece : {size_t(1), size_t(7), size_t(512), done.out.size()}) {
      internal::MemberCheck check(c.format);
      std::string out;
      for (size_t i = 0; i < done.out.size(); i += piece)
        check.feed(std::string_view(done.out).substr(i, piece), out);
      check.finish();
      EXPECT_EQ(out, done.out) << piece;
      EXPECT_EQ(check.members(), 4) << piece;
    }
  }
}

TEST(MemberCheckTest, RefusedMemberStopsTheStreamBeforeItsHeader) {
  TempTree tmp;
  tmp.write("src/ok", "fine\n");
  tmp.write("src/evil", "evil\n");
  system::SpawnOptions spawn;
  spawn.argv = {"tar", "-cf", "-", "--transform", "s|^evil$|../evil|", "-P", "ok", "evil"};
  spawn.working_directory = tmp.path("src");
  system::Completed done = system::run(spawn);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  internal::MemberCheck check(internal::MemberCheck::Format::kTar);
  std::string out;
  try {
    check.feed(done.out, out);
    ADD_FAILURE() << "not refused";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "Member '../evil' has a '..' part");
  }
  EXPECT_EQ(out.size(), 1024u);  // the first member: header and one data block
}

}  // namespace
}  // namespace zorv::formats
