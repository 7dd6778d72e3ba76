#include "system/mount/mount.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/system_facts/platform.h"
#include "system/mac/mac.h"
#include "system/testing/stub_tools.h"

namespace zorv::system::mac {
namespace {

Value options(const char* user, const char* password) {
  return Value::map({{"username", Value(user)}, {"password", Value(password)}});
}

TEST(MacMountCommandTest, ArgumentListsOfBothTools) {
  struct Case {
    const char* dev;
    Value opts;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"smb://srv/share", Value(), {"mount_smbfs", "//guest@srv/share", "/mp"}},
      {"SMB://srv/share/sub",
       options("DOM\\\\user", "pw"),
       {"mount_smbfs", "//DOM;user@srv/share/sub", "/mp"}},
      {"cifs://srv/share", options("a\\b\\c", ""), {"mount_smbfs", "//a;b;c@srv/share", "/mp"}},
      // A ":" would put a password into the argument list; "@" and "/"
      // would change the server.
      {"smb://srv/share",
       options("eve:secret@evil/x", ""),
       {"mount_smbfs", "//eve%3Asecret%40evil%2Fx@srv/share", "/mp"}},
      {"webdavs://srv/dav", options("u", "p"), {"mount_webdav", "-i", "https://srv/dav", "/mp"}},
      {"WebDAV://srv/dav/x", Value(), {"mount_webdav", "-i", "http://srv/dav/x", "/mp"}},
      {"https://srv/d", Value(), {"mount_webdav", "-i", "https://srv/d", "/mp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev);
    EXPECT_EQ(mount_command(c.dev, "/mp", c.opts).argv, c.argv);
  }
  EXPECT_EQ(mount_command("smb://srv/share", "/mp", options("DOM\\\\user", "")).username,
            "DOM;user");
}

TEST(MacMountCommandTest, UnknownSchemesAndBadAddresses) {
  struct Case {
    const char* dev;
    const char* error;
  };
  const Case cases[] = {
      {"nfs://srv/x", "Cannot mount unknown fs type 'nfs://srv/x'"},
      {"/dev/disk2", "Cannot mount unknown fs type '/dev/disk2'"},
      {"smb://srv", "Bad smb uri 'smb://srv'"},
      {"SMB://srv/", "Bad SMB uri 'SMB://srv/'"},
      {"webdavs:///share", "Bad webdavs uri 'webdavs:///share'"},
      {"smb://srv//share", "Bad smb uri 'smb://srv//share'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dev);
    try {
      (void)mount_command(c.dev, "/mp", Value());
      FAIL() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
}

TEST(MacMountTest, IsMountedReadsTheMountListing) {
  StubTools tools;
  tools.add("mount",
            "echo '/dev/disk1s1 on / (apfs, local, journaled)'\n"
            "echo '//GUEST@Srv/Share on /Volumes/Share (smbfs, nodev, nosuid, mounted by x)'\n"
            "echo 'map auto_home on /System/Volumes/Data/home (autofs, automounted)'");
  EXPECT_TRUE(is_mounted("/"));
  EXPECT_TRUE(is_mounted("//guest@srv/share"));
  EXPECT_TRUE(is_mounted("/volumes/share"));
  EXPECT_TRUE(is_mounted("/System/Volumes/Data/home"));
  EXPECT_FALSE(is_mounted("/Volumes"));
  std::string device, mountpoint;
  EXPECT_FALSE(parse_mount_line("no mount here", device, mountpoint));
}

// Stand-in tools that talk on the terminal: prompts without a line feed,
// answers read from the terminal, what they got written beside them.
class MacMountDialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_platform_name("darwin");
    set_prompt_timeout(std::chrono::milliseconds(3000));
    mountpoint_ = (tools_.dir() / "mp").string();
    tools_.add("mount", "exit 0");
  }
  void TearDown() override {
    set_platform_name("");
    set_prompt_timeout(std::chrono::milliseconds(30000));
  }
  std::string answers() const {
    std::ifstream in(tools_.dir() / "answers");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::string answers_file() const { return (tools_.dir() / "answers").string(); }
  StubTools tools_;
  std::string mountpoint_;
};

TEST_F(MacMountDialogueTest, SmbAnswersThePasswordPrompt) {
  tools_.add("mount_smbfs",
             "[ -t 0 ] || exit 9\n"
             "printf 'Password for srv: '\nread pw\nprintf '%s' \"$pw\" > " +
                 answers_file());
  system::mount("smb://srv/share", mountpoint_, options("DOM\\user", "s3cr:et"));
  EXPECT_EQ(answers(), "s3cr:et");
  EXPECT_EQ(tools_.log("mount_smbfs"), "//DOM;user@srv/share\n" + mountpoint_ + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(mountpoint_));
}

TEST_F(MacMountDialogueTest, WebdavAnswersUserThenPassword) {
  tools_.add("mount_webdav",
             "printf 'Username for https://srv/dav: '\nread u\n"
             "printf 'Password for https://srv/dav: '\nread p\n"
             "printf '%s|%s' \"$u\" \"$p\" > " +
                 answers_file());
  system::mount("webdavs://srv/dav", mountpoint_, options("anna", "pw"));
  EXPECT_EQ(answers(), "anna|pw");
  EXPECT_EQ(tools_.log("mount_webdav"), "-i\nhttps://srv/dav\n" + mountpoint_ + "\n");
}

TEST_F(MacMountDialogueTest, AToolThatAsksNothingIsWaitedForToTheEnd) {
  tools_.add("mount_smbfs", "echo mounted\nexit 0");
  EXPECT_NO_THROW(system::mount("smb://srv/share", mountpoint_, Value()));
}

TEST_F(MacMountDialogueTest, AFailingToolIsReportedWithItsOutput) {
  tools_.add(
      "mount_smbfs",
      "printf 'Password for srv: '\nread pw\n"
      "echo 'mount_smbfs: server rejected the connection: Authentication error' >&2\nexit 77");
  try {
    system::mount("smb://srv/share", mountpoint_, options("u", "wrong"));
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    std::string text = e.message();
    EXPECT_EQ(text.rfind("Failed to mount 'smb://srv/share': Command ['mount_smbfs', "
                         "'//u@srv/share', '" +
                             mountpoint_ + "'] failed with exit code 77: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("Authentication error"), std::string::npos) << text;
    // The terminal does not echo: the answer never comes back in the output.
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
  }
}

TEST_F(MacMountDialogueTest, ASilentToolTimesOutAndIsEnded) {
  set_prompt_timeout(std::chrono::milliseconds(300));
  tools_.add("mount_webdav", "echo $$ > " + answers_file() + "\nexec sleep 30");
  auto start = std::chrono::steady_clock::now();
  try {
    system::mount("https://srv/dav", mountpoint_, options("u", "p"));
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(),
              "Failed to mount 'https://srv/dav': No answer from the tool within 0.3 seconds");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pid_t pid = std::stoi(answers());
  EXPECT_NE(::kill(pid, 0), 0) << "the tool still runs";
}

}  // namespace
}  // namespace zorv::system::mac
