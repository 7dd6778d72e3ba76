#include "formats/archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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

// Feeds `stream` in pieces of each size (and whole): every byte comes out,
// and `members` members are counted.
void expect_passed_whole(internal::MemberCheck::Format format, const std::string& stream,
                         int64_t members, std::vector<size_t> pieces) {
  pieces.push_back(stream.size());
  for (size_t piece : pieces) {
    internal::MemberCheck check(format);
    std::string out;
    for (size_t i = 0; i < stream.size(); i += piece)
      check.feed(std::string_view(stream).substr(i, piece), out);
    check.finish();
    EXPECT_EQ(out, stream) << piece;
    EXPECT_EQ(check.members(), members) << piece;
  }
}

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
    expect_passed_whole(c.format, done.out, 4, {1, 7, 512});
  }
}

// Sparse files: old GNU headers with blocks of sparse map after them, and
// the pax forms whose name and sizes come from records.
TEST(MemberCheckTest, PassesSparseArchives) {
  TempTree tmp;
  tmp.write("src/sparse", "");
  {
    std::ofstream f(tmp.path("src/sparse"), std::ios::binary);
    for (int i = 0; i < 40; ++i) {  // more regions than one header's map holds
      f.seekp(i * 65536);
      f << "data" << i;
    }
  }
  for (const char* format : {"--format=gnu", "--format=pax"}) {
    SCOPED_TRACE(format);
    system::SpawnOptions spawn;
    spawn.argv = {"tar", format, "--sparse", "-cf", "-", "sparse"};
    spawn.working_directory = tmp.path("src");
    system::Completed done = system::run(spawn);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    expect_passed_whole(internal::MemberCheck::Format::kTar, done.out, 1, {100});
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

namespace zorv::formats {
namespace {

// A ustar header with a valid checksum.
std::string tar_header(const std::string& name, char kind, uint64_t size) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, "0000644", 8);
  h.replace(108, 8, "0000000", 8);
  h.replace(116, 8, "0000000", 8);
  std::string size_field = fmt::format("{:011o}", size);
  h.replace(124, 12, size_field + std::string(12 - size_field.size(), '\0'));
  h.replace(136, 12, "00000000000", 12);
  h[156] = kind;
  h.replace(257, 8,
            std::string("ustar\0"
                        "00",
                        8));
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  h.replace(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
  return h;
}

std::string newc_header(const std::string& name, uint64_t mode, uint64_t filesize,
                        uint64_t namesize) {
  std::string h = "070701";
  for (uint64_t v :
       {uint64_t(1), mode, uint64_t(0), uint64_t(0), uint64_t(1), uint64_t(0), filesize,
        uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0), namesize, uint64_t(0)})
    h += fmt::format("{:08X}", v);
  return h + name;
}

void expect_refused(internal::MemberCheck::Format format, const std::string& stream,
                    const std::string& want) {
  internal::MemberCheck check(format);
  std::string out;
  try {
    check.feed(stream, out);
    check.finish();
    ADD_FAILURE() << "not refused";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), want);
  }
}

// A header announcing a name or extension record of gigabytes is refused
// at once, before the check waits for (and holds) what it announces.
TEST(MemberCheckTest, OversizedNamesAndExtensionRecordsAreRefusedAtTheHeader) {
  using F = internal::MemberCheck::Format;
  const uint64_t huge = 8ull << 30;
  struct Case {
    F format;
    std::string stream;
    std::string want;
  };
  const Case cases[] = {
      {F::kTar, tar_header("././@LongLink", 'L', huge),
       "Tar extension record of 8589934592 bytes (at most 65536 allowed)"},
      {F::kTar, tar_header("././@LongLink", 'K', 65537),
       "Tar extension record of 65537 bytes (at most 65536 allowed)"},
      {F::kTar, tar_header("pax", 'x', huge),
       "Tar extension record of 8589934592 bytes (at most 1048576 allowed)"},
      {F::kTar, tar_header("pax", 'g', huge),
       "Tar extension record of 8589934592 bytes (at most 1048576 allowed)"},
      {F::kCpio, newc_header("a", 0100644, 0, 0xFFFFFFF0),
       "Member name of 4294967280 bytes in cpio header (at most 65536 allowed)"},
      {F::kCpio, newc_header(std::string("l\0\0", 3), 0120777, 0xFFFFFFF0, 2),
       "Member 'l' links to a target of 4294967280 bytes (at most 65536 allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    expect_refused(c.format, c.stream, c.want);
  }
  // Records each within the bound, but too many before one member: the
  // third header is refused without its data.
  const size_t n = 900 * 1024;
  std::string prefix = fmt::format("{} comment=", n);
  std::string record = prefix + std::string(n - prefix.size() - 1, 'v') + "\n";
  std::string one = tar_header("x", 'x', n) + record;
  expect_refused(F::kTar, one + one + tar_header("x", 'x', n),
                 "Too many tar extension records before one member");
}

// Member data goes on as it arrives: what is held back never exceeds one
// header, however large the member.
TEST(MemberCheckTest, DataStreamsThroughWithBoundedHolding) {
  using F = internal::MemberCheck::Format;
  const uint64_t size = 64ull << 20;
  const std::string piece(1 << 20, 'd');
  struct Case {
    F format;
    std::string header;  // whole, with its padding
  };
  const Case cases[] = {
      {F::kTar, tar_header("big", '0', size)},
      {F::kCpio, newc_header(std::string("big\0\0\0", 6), 0100644, size, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.substr(0, 6));
    internal::MemberCheck check(c.format);
    std::string out;
    check.feed(c.header, out);
    uint64_t passed = out.size();
    for (uint64_t sent = 0; sent < size; sent += piece.size()) {
      out.clear();
      check.feed(piece, out);
      EXPECT_EQ(out.size(), piece.size());  // nothing held back
      passed += out.size();
      if (out.size() != piece.size()) break;
    }
    EXPECT_EQ(passed, c.header.size() + size);
  }
}

std::string newc_member(int ino, const std::string& name, uint64_t mode, const std::string& data) {
  std::string out = newc_header(name + '\0', mode, data.size(), name.size() + 1);
  out.resize((out.size() + 3) / 4 * 4, '\0');
  out += data;
  out.resize((out.size() + 3) / 4 * 4, '\0');
  out.replace(6, 8, fmt::format("{:08X}", ino));
  return out;
}

std::string odc_member(const std::string& name, uint64_t mode, const std::string& data) {
  return fmt::format("070707{:06o}{:06o}{:06o}{:06o}{:06o}{:06o}{:06o}{:011o}{:06o}{:011o}", 0, 1,
                     mode, 0, 0, 1, 0, 0, name.size() + 1, data.size()) +
         name + '\0' + data;
}

// Runs a tool on `input` in `directory`; its exit code does not matter.
void run_tool(std::vector<std::string> argv, const std::string& input,
              const std::string& directory) {
  system::SpawnOptions spawn;
  spawn.argv = std::move(argv);
  spawn.stdin_mode = system::StdinMode::kPipe;
  spawn.stdin_data = input;
  spawn.working_directory = directory;
  (void)system::run(spawn);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

template <typename Extract>
std::string extract_error(Extract extract) {
  try {
    extract();
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "no error";
}

// GNU cpio takes its format from the first header and skips an odc header
// in a newc archive as junk, byte by byte, then extracts the newc members
// hidden in that member's data: here a link out of the target and a file
// below it.
TEST(ArchiveTest, CpioHeaderOfAnotherFormatIsRefused) {
  TempTree tmp;
  std::filesystem::create_directories(tmp.path("outside"));
  std::filesystem::create_directories(tmp.path("probe"));
  std::string hidden = newc_member(2, "evil", 0120777, tmp.path("outside")) +
                       newc_member(3, "evil/pwned", 0100644, "pwned");
  std::string trailer = newc_member(0, "TRAILER!!!", 0, "");
  std::string data =
      newc_member(1, "ok", 0100644, "fine") + odc_member("junk", 0100644, hidden) + trailer;
  run_tool({"cpio", "-id", "--quiet", "--no-absolute-filenames"}, data, tmp.path("probe"));
  ASSERT_EQ(entries(tmp.path("outside")), std::vector<std::string>{"pwned"});
  std::filesystem::remove(tmp.path("outside/pwned"));

  std::string archive = tmp.write("hidden.cpio", data);
  EXPECT_EQ(extract_error([&] { CpioArchive(archive).extract(tmp.path("target")); }),
            "Failed to extract archive '" + archive +
                "': Member header of the odc cpio format in a newc archive");
  EXPECT_TRUE(entries(tmp.path("outside")).empty());

  // newc and crc headers do not mix either; nor do kinds without data
  // announce data (cpio reads it as the next header).
  struct Case {
    std::string data, want;
  };
  std::string crc = newc_member(1, "crc", 0100644, "c");
  crc[5] = '2';
  const Case cases[] = {
      {newc_member(1, "a", 0100644, "a") + crc + trailer,
       "Member header of the crc cpio format in a newc archive"},
      {newc_member(1, "d", 040755, hidden) + trailer,
       fmt::format("Member 'd' of a kind without data announces {} bytes", hidden.size())},
      {newc_member(1, "f", 010644, hidden) + trailer,
       fmt::format("Member 'f' of a kind without data announces {} bytes", hidden.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string path = tmp.write("case.cpio", c.data);
    EXPECT_EQ(extract_error([&] { CpioArchive(path).extract(tmp.path("target")); }),
              "Failed to extract archive '" + path + "': " + c.want);
  }
  EXPECT_TRUE(entries(tmp.path("outside")).empty());
}

// A second archive extracted into the same directory may not write below a
// link the first one left there, whether the check reads the stream alone
// or the listing first (with a progress subject).
TEST(ArchiveTest, LinkLeftByAnEarlierArchiveIsNotWrittenThrough) {
  for (const char* format : {"tar", "cpio"}) {
    for (bool listed : {false, true}) {
      SCOPED_TRACE(std::string(format) + (listed ? " listed" : ""));
      TempTree tmp;
      std::filesystem::create_directories(tmp.path("outside"));
      std::filesystem::create_directories(tmp.path("src/evil"));
      std::filesystem::create_directories(tmp.path("link"));
      tmp.write("src/evil/pwned", "pwned");
      std::filesystem::create_directory_symlink(tmp.path("outside"), tmp.path("link/evil"));
      std::string first = tmp.path(std::string("first.") + format);
      std::string second = tmp.path(std::string("second.") + format);
      Archive(first, format)->create({"evil"}, tmp.path("link"));
      Archive(second, format)->create({"evil/pwned"}, tmp.path("src"));
      std::shared_ptr<ProgressSubject> subject;
      if (listed) subject = std::make_shared<ProgressSubject>("p");
      Archive(first)->extract(tmp.path("target"));
      ASSERT_TRUE(std::filesystem::is_symlink(tmp.path("target/evil")));
      EXPECT_EQ(extract_error([&] {
                  Archive(second, std::nullopt, std::nullopt, subject)->extract(tmp.path("target"));
                }),
                "Failed to extract archive '" + second +
                    "': Member 'evil/pwned' lies below the existing link 'evil' in the target");
      EXPECT_TRUE(entries(tmp.path("outside")).empty());
    }
  }
}

std::string block(const std::string& data) {
  return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string pax(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string out;
  for (const auto& [key, value] : records) {
    std::string body = " " + key + "=" + value + "\n";
    size_t n = body.size() + 1;
    while (std::to_string(n).size() + body.size() != n) ++n;
    out += std::to_string(n) + body;
  }
  return out;
}

std::string extension(char kind, const std::string& data) {
  return tar_header("././@Ext", kind, data.size()) + block(data);
}

std::string tar_link(const std::string& name, const std::string& target) {
  std::string h = tar_header(name, '2', 0);
  h.replace(157, target.size(), target);
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  return h.replace(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
}

std::string tar_file(const std::string& name) { return tar_header(name, '0', 1) + block("x"); }

// Names and sizes as GNU tar reads them: in each stream tar extracts a link
// "evil" and "evil/pwned" below it (or names every member "evil"), which a
// reader of the plain header fields would not see.
TEST(MemberCheckTest, TarNamesAreReadAsTarReadsThem) {
  TempTree tmp;
  const std::string o = "/nonexistent-outside";
  const std::string below = "Member 'evil/pwned' lies below the link 'evil' of the same archive";
  struct Case {
    std::string name, stream, want;
  };
  const Case cases[] = {
      {"pax path wins over a GNU name before it",
       extension('x', pax({{"path", "evil"}})) + extension('L', std::string("harmless\0", 9)) +
           tar_link("y", o) + tar_file("evil/pwned"),
       below},
      {"global header names every later member",
       extension('g', pax({{"path", "evil"}})) + tar_link("a", o) + tar_file("b"),
       "Global pax header sets 'path' for later members"},
      {"sparse name wins over the path",
       tar_link("evil", o) +
           extension('x', pax({{"GNU.sparse.name", "evil/pwned"}, {"path", "harmless"}})) +
           tar_file("x"),
       below},
      {"Solaris extended header",
       tar_link("evil", o) + extension('X', pax({{"path", "evil/pwned"}})) + tar_file("x"), below},
      {"name ends at NUL",
       extension('x', pax({{"path", std::string("evil\0tail", 9)}})) + tar_link("x", o) +
           tar_file("evil/pwned"),
       below},
      {"a later extended header replaces an earlier one",
       extension('x', pax({{"path", "harmless"}})) + extension('x', pax({{"mtime", "1"}})) +
           tar_link("evil", o) + tar_file("evil/pwned"),
       below},
      {"data of a link is read as headers",
       tar_header("l", '2', 1024) + tar_link("evil", o) + tar_file("evil/pwned"),
       "Member 'l' of a kind without data announces 1024 bytes"},
      {"data of a directory is read as headers",
       tar_header("d", '5', 1024) + tar_link("evil", o) + tar_file("evil/pwned"),
       "Member 'd' of a kind without data announces 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = c.stream + std::string(1024, '\0');
    std::filesystem::create_directories(tmp.path("probe"));
    system::SpawnOptions spawn;
    spawn.argv = {"tar", "-xvf", "-"};
    spawn.stdin_mode = system::StdinMode::kPipe;
    spawn.stdin_data = stream;
    spawn.working_directory = tmp.path("probe");
    std::string seen = system::run(spawn).out;
    std::filesystem::remove_all(tmp.path("probe"));
    if (c.want.starts_with("Global"))
      EXPECT_EQ(seen, "evil\nevil\n");
    else
      EXPECT_NE(seen.find("evil\nevil/pwned\n"), std::string::npos) << seen;
    expect_refused(internal::MemberCheck::Format::kTar, stream, c.want);
  }
}

// A package's base client-data archive leaves a link to a directory
// outside; its custom one, extracted next into the same product directory,
// may not write below it.
TEST(ArchiveTest, CustomClientDataDoesNotWriteThroughABaseLink) {
  for (const char* format : {"tar", "cpio"}) {
    SCOPED_TRACE(format);
    TempTree tmp;
    tmp.write("work/ZORV/control",
              "[Package]\nversion: 2\ndepends:\n\n[Product]\ntype: localboot\nid: evil\n"
              "name: Evil\ndescription:\nadvice:\nversion: 1.0\npriority: 0\n"
              "licenseRequired: False\nproductClasses:\nsetupScript:\nuninstallScript:\n"
              "updateScript:\nalwaysScript:\nonceScript:\ncustomScript:\nuserLoginScript:\n");
    std::filesystem::create_directories(tmp.path("outside"));
    std::filesystem::create_directories(tmp.path("work/base"));
    std::filesystem::create_directory_symlink(tmp.path("outside"), tmp.path("work/base/evil"));
    tmp.write("work/custom/evil/pwned", "pwned");
    std::string ending = std::string(".") + format;
    std::vector<std::string> inner = {"ZORV" + ending, "CLIENT_DATA" + ending,
                                      "CLIENT_DATA.abc" + ending};
    Archive(tmp.path("work/" + inner[0]), format)->create({"control"}, tmp.path("work/ZORV"));
    Archive(tmp.path("work/" + inner[1]), format)->create({"evil"}, tmp.path("work/base"));
    Archive(tmp.path("work/" + inner[2]), format)->create({"evil/pwned"}, tmp.path("work/custom"));
    std::string package = tmp.path("evil_1.0-2~abc.zorv");
    Archive(package, "tar")->create(inner, tmp.path("work"));
    std::filesystem::create_directories(tmp.path("depot"));
    ProductPackageFile p(package, tmp.root());
    p.setClientDataDir(tmp.path("depot"));
    p.getMetaData();
    try {
      p.extractData();
      ADD_FAILURE() << "not refused";
    } catch (const RuntimeError& e) {
      std::string what = e.what();
      EXPECT_TRUE(what.starts_with("Failed to extract data from package '" + package + "': "))
          << what;
      EXPECT_NE(what.find("Member 'evil/pwned' lies below the existing link 'evil' in the target"),
                std::string::npos)
          << what;
    }
    EXPECT_TRUE(entries(tmp.path("outside")).empty());
  }
}

// Links already in the target count like links of the archive itself; in
// the root directory the system's own links (/lib -> usr/lib) are the
// ordinary way to its files.
TEST(MemberCheckTest, ExistingLinksInTheTarget) {
  TempTree tmp;
  std::filesystem::create_directories(tmp.path("target/dir"));
  std::filesystem::create_directories(tmp.path("outside"));
  std::filesystem::create_directory_symlink(tmp.path("outside"), tmp.path("target/evil"));
  std::filesystem::create_directory_symlink("dir", tmp.path("target/dir/inner"));
  struct Case {
    std::string name;
    bool link;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"evil", false, ""},  // replaced by the tool, not written through
      {"evil/pwned", false,
       "Member 'evil/pwned' lies below the existing link 'evil' in the target"},
      {"./evil//x/y", false,
       "Member './evil//x/y' lies below the existing link 'evil' in the target"},
      {"dir/inner/f", false,
       "Member 'dir/inner/f' lies below the existing link 'dir/inner' in the target"},
      {"dir/f", false, ""},
      {"new/f", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    internal::MemberCheck check(internal::MemberCheck::Format::kTar, tmp.path("target"));
    try {
      check.check(c.name, c.link);
      EXPECT_EQ(c.want, "");
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  // A hard link to an existing link is that link under a second name.
  internal::MemberCheck check(internal::MemberCheck::Format::kTar, tmp.path("target"));
  std::string stream = tar_header("h", '1', 0);
  stream.replace(157, 4, "evil");
  stream.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char ch : stream) sum += static_cast<unsigned char>(ch);
  stream.replace(148, 8, fmt::format("{:06o}", sum) + std::string("\0 ", 2));
  std::string out;
  check.feed(stream, out);
  EXPECT_THROW(check.check("h/pwned", false), ValueError);

  struct stat st;
  if (::lstat("/lib", &st) == 0 && S_ISLNK(st.st_mode)) {
    internal::MemberCheck root(internal::MemberCheck::Format::kTar, "/");
    EXPECT_NO_THROW(root.check("lib/zorv-test/x", false));
  }
}

}  // namespace
}  // namespace zorv::formats
