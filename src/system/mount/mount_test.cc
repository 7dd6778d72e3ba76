#include "system/mount/mount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/system_paths.h"
#include "system/testing/stub_tools.h"

namespace zorv::system {
namespace {

namespace fs = std::filesystem;

// A `mount` stand-in: records argv, LC_ALL, stdin and the mode and content
// of the credentials file while the call runs; fails with error(95) when
// ZORV_STUB_FAIL95 is set.
constexpr const char* kMountStub = R"SH(
opts=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && opts="$a"; prev="$a"; done
cred=$(printf '%s' "$opts" | tr ',' '\n' | sed -n 's/^credentials=//p')
[ -n "$cred" ] && { stat -c '%a' "$cred"; cat "$cred"; } > "$log.cred"
printf '%s\n' "$cred" >> "$log.credpath"
echo "LC_ALL=$LC_ALL" > "$log.env"
cat > "$log.stdin"
if [ -n "$ZORV_STUB_FAIL95" ]; then echo "mount error(95): Operation not supported" >&2; exit 32; fi
exit 0
)SH";

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct MountFixture : ::testing::Test {
  StubTools tools;
  fs::path mp;
  fs::path tmp;
  void SetUp() override {
    tools.add("mount", kMountStub);
    mp = tools.dir() / "mnt";
    tmp = tools.dir() / "tmp";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::ofstream(tools.dir() / "mounts") << "proc /proc proc rw 0 0\n";
    set_system_path(SystemLayerPath::kProcMounts, (tools.dir() / "mounts").string());
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("ZORV_STUB_FAIL95");
    reset_system_paths();
    EXPECT_TRUE(fs::is_empty(tmp)) << "temporary files left behind";
  }
  std::vector<std::string> argv() {
    std::vector<std::string> out;
    std::istringstream in(tools.log("mount"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(MountFixture, CifsWithDomainGoesThroughPrivateCredentialsFile) {
  mount("smb://srv/share/sub/dir", mp.string(),
        Value::map({{"username", "DOM\\\\user"}, {"password", "pw"}, {"ro", ""}}));
  auto args = argv();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-t");
  EXPECT_EQ(args[1], "cifs");
  EXPECT_EQ(args[2], "-o");
  std::string cred = read(tools.dir() / "mount.log.credpath");
  cred.pop_back();
  EXPECT_EQ(args[3], "ro,domain=DOM,credentials=" + cred);
  EXPECT_EQ(args[4], "//srv/share");
  EXPECT_EQ(args[5], mp.string());
  EXPECT_EQ(read(tools.dir() / "mount.log.cred"), "600\nusername=user\npassword=pw\n");
  EXPECT_EQ(read(tools.dir() / "mount.log.env"), "LC_ALL=C\n");
  EXPECT_FALSE(fs::exists(cred));
  EXPECT_TRUE(fs::is_directory(mp));
}

TEST_F(MountFixture, CifsGuestAndRetryWithVers2Once) {
  ::setenv("ZORV_STUB_FAIL95", "1", 1);
  try {
    mount("cifs://srv/share", mp.string());
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to mount '//srv/share': Command '[", 0), 0u)
        << e.what();
  }
  auto args = argv();
  // Two runs: the second with vers=2.0 appended.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[3].find("vers=2.0"), std::string::npos);
  EXPECT_NE(args[9].find(",vers=2.0"), std::string::npos);
  EXPECT_EQ(read(tools.dir() / "mount.log.cred"), "600\nusername=guest\npassword=\n");
}

TEST_F(MountFixture, RefusesInjectionBeforeWritingAnything) {
  struct Case {
    std::string dev;
    Value options;
    std::string message;
  };
  const Case cases[] = {
      {"smb://srv/share", Value::map({{"username", "DOM,uid=0\\user"}}),
       "Invalid mount option 'domain': ',' and control characters are not allowed"},
      {"smb://srv/share", Value::map({{"username", "u"}, {"password", "p\nusername=root"}}),
       "Invalid password: must not contain line breaks or NUL"},
      {"smb://srv/share", Value::map({{"iocharset", "utf8,uid=0"}}),
       "Invalid mount option 'iocharset': ',' and control characters are not allowed"},
      {"webdav://srv/x", Value::map({{"username", "a\nb"}}),
       "Invalid username: must not contain line breaks or NUL"},
      {"smb://srv", Value::map(), "Bad smb/cifs uri 'smb://srv'"},
      {"webdavs://srv", Value::map(), "Bad webdav url 'webdavs://srv'"},
      {"nfs://srv/x", Value::map(), "Cannot mount unknown fs type 'nfs://srv/x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev);
    try {
      mount(c.dev, mp.string(), c.options);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(tools.log("mount"), "");
}

TEST_F(MountFixture, LocalPathsAndFileUrls) {
  mount("file:///dev/sdz1", mp.string());
  mount("/dev/sdz2", "rel", Value::map({{"noatime", false}}));
  auto args = argv();
  std::vector<std::string> want = {"/dev/sdz1", mp.string(), "-o",
                                   "noatime",   "/dev/sdz2", (fs::current_path() / "rel").string()};
  EXPECT_EQ(args, want);
  fs::remove(fs::current_path() / "rel");
}

TEST_F(MountFixture, DavfsAnswersAndConfiguration) {
  std::ofstream(tools.dir() / "ca.pem") << "CERT\n";
  mount("webdavs://srv/dav", mp.string(),
        Value::map({{"username", "u"},
                    {"password", "p"},
                    {"ca_cert_file", (tools.dir() / "ca.pem").string()},
                    {"verify_server_cert", false}}));
  auto args = argv();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[1], "davfs");
  EXPECT_EQ(args[3].rfind("conf=", 0), 0u);
  EXPECT_EQ(args[4], "https://srv/dav");
  EXPECT_EQ(read(tools.dir() / "mount.log.stdin"), "u\np\ny\n");
}

TEST(IsMountedTest, DecodesKernelEscapes) {
  EXPECT_EQ(decode_mount_field("/mnt/with\\040blank\\011tab\\134"), "/mnt/with blank\ttab\\");
  EXPECT_EQ(decode_mount_field("\\04"), "\\04");
  StubTools tools;
  std::ofstream(tools.dir() / "mounts") << "//srv/sh /mnt/my\\040share cifs rw 0 0\n";
  set_system_path(SystemLayerPath::kProcMounts, (tools.dir() / "mounts").string());
  EXPECT_TRUE(is_mounted("/mnt/my share"));
  EXPECT_TRUE(is_mounted("//srv/sh"));
  EXPECT_FALSE(is_mounted("/mnt/my\\040share"));
  tools.add("umount", "exit 1");
  set_umount_retry_pause(std::chrono::milliseconds(1));
  try {
    umount("/mnt/my share", 3);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to umount '/mnt/my share': Command '[", 0), 0u);
  }
  EXPECT_EQ(tools.log("umount"), "/mnt/my share\n/mnt/my share\n/mnt/my share\n");
  umount("/not/mounted");  // nothing to do: the tool is not run
  EXPECT_EQ(tools.log("umount"), "/mnt/my share\n/mnt/my share\n/mnt/my share\n");
  reset_system_paths();
}

}  // namespace
}  // namespace zorv::system
