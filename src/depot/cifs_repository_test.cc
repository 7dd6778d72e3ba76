// The CIFS repository against stand-ins for `mount` and `umount` first on
// PATH (this kernel has no CIFS client): the stub checks what the system
// layer hands the tool and "mounts" by recording the mount in a private
// mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "depot/file_repository.h"
#include "foundation/errors.h"
#include "system/mount/mount.h"
#include "system/system_paths.h"
#include "system/testing/stub_tools.h"

namespace zorv::depot {
namespace {

namespace fs = std::filesystem;

// Records argv and the credentials file (mode and content) while it runs,
// then adds the mount to the table; fails when the user is "wrong".
constexpr const char* kMountStub = R"SH(
opts=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && opts="$a"; prev="$a"; done
cred=$(printf '%s' "$opts" | tr ',' '\n' | sed -n 's/^credentials=//p')
[ -n "$cred" ] && { stat -c '%a' "$cred"; cat "$cred"; } > "$log.cred"
if grep -q '^username=wrong$' "$cred"; then echo "mount error(13): Permission denied" >&2; exit 32; fi
for last; do :; done
printf '%s %s cifs rw 0 0\n' "$(printf '%s\n' "$@" | tail -n 2 | head -n 1)" "$last" >> "$MOUNTS"
)SH";

constexpr const char* kUmountStub = R"SH(
grep -v " $1 " "$MOUNTS" > "$MOUNTS.new"; mv "$MOUNTS.new" "$MOUNTS"
)SH";

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct CifsFixture : ::testing::Test {
  system::StubTools tools;
  fs::path mounts;
  void SetUp() override {
    tools.add("mount", kMountStub);
    tools.add("umount", kUmountStub);
    mounts = tools.dir() / "mounts";
    std::ofstream(mounts) << "proc /proc proc rw 0 0\n";
    ::setenv("MOUNTS", mounts.c_str(), 1);
    system::set_system_path(system::SystemLayerPath::kProcMounts, mounts.string());
    system::set_umount_retry_pause(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    ::unsetenv("MOUNTS");
    system::reset_system_paths();
  }
  std::vector<std::string> argv() {
    std::vector<std::string> out;
    std::istringstream in(tools.log("mount"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(CifsFixture, MountsOnAFreshPrivateMountPointAndUnmountsOnce) {
  auto options = RepositoryOptions(Value::map(
      {{"username", "DOM\\pcpatch"},
       {"password", "s3cret pw"},
       {"mountOptions", Value::map({{"iocharset", "utf8"}, {"vers", "3"}, {"noserverino", ""}})}}));
  std::string mount_point;
  {
    CIFSRepository repo(Value("smb://srv/share/sub/"), options);
    mount_point = repo.getMountPoint();
    EXPECT_EQ(mount_point.rfind("/tmp/.cifs-mount.", 0), 0u);
    EXPECT_EQ(mount_point.size(), std::string("/tmp/.cifs-mount.").size() + 5);
    struct stat st {};
    ASSERT_EQ(::stat(mount_point.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(repo.path(), mount_point + "/sub");
    EXPECT_TRUE(repo.mounted());
    EXPECT_TRUE(system::is_mounted(mount_point));
    std::vector<std::string> args = argv();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "-t");
    EXPECT_EQ(args[1], "cifs");
    EXPECT_EQ(args[2], "-o");
    EXPECT_NE(args[3].find("iocharset=utf8,vers=3,noserverino,"), std::string::npos) << args[3];
    EXPECT_NE(args[3].find("domain=DOM"), std::string::npos) << args[3];
    EXPECT_EQ(args[4], "//srv/share");
    EXPECT_EQ(args[5], mount_point);
    EXPECT_EQ(tools.log("mount").find("s3cret"), std::string::npos);
    EXPECT_EQ(read(tools.dir() / "mount.log.cred"), "600\nusername=pcpatch\npassword=s3cret pw\n");
    repo.disconnect();
    repo.disconnect();
    EXPECT_EQ(tools.log("umount"), mount_point + "\n");
    EXPECT_FALSE(fs::exists(mount_point));
  }
  EXPECT_EQ(tools.log("umount"), mount_point + "\n");
}

TEST_F(CifsFixture, FailedMountLeavesNoMountPoint) {
  fs::path given = tools.dir() / "mnt" / "zorv";
  try {
    CIFSRepository repo(
        Value("cifs://srv/share"),
        RepositoryOptions(Value::map({{"username", "wrong"}, {"mountPoint", given.string()}})));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to mount '//srv/share'"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(given));
  EXPECT_EQ(read(mounts), "proc /proc proc rw 0 0\n");
  for (const auto& e : fs::directory_iterator("/tmp"))
    EXPECT_NE(e.path().filename().string().rfind(".cifs-mount.", 0), 0u) << e.path();
}

TEST_F(CifsFixture, GivenMountPointIsKeptAndTheDestructorUnmounts) {
  fs::path given = tools.dir() / "zorv";
  fs::create_directory(given);
  {
    CIFSRepository repo(Value("smb://srv/share"),
                        RepositoryOptions(Value::map({{"mountPoint", given.string()}})));
    EXPECT_EQ(repo.path(), given.string());
    EXPECT_FALSE(repo.mountPointCreated());
    EXPECT_EQ(read(tools.dir() / "mount.log.cred"), "600\nusername=guest\npassword=\n");
  }
  EXPECT_EQ(tools.log("umount"), given.string() + "\n");
  EXPECT_TRUE(fs::is_directory(given));
  try {
    CIFSRepository(Value("smb://srv"), {});
    FAIL();
  } catch (const RepositoryError& e) {
    EXPECT_STREQ(e.what(), "Repository error: Bad smb/cifs url: 'smb://srv'");
  }
}

}  // namespace
}  // namespace zorv::depot
