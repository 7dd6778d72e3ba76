#include "foundation/system_facts/kernel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/system_facts/platform.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

std::string render(const Map& params) { return Value(params).repr(); }

TEST(KernelParamsTest, ParsesWordsInCommandLineOrder) {
  struct Case {
    std::string cmdline;
    std::string want;
  };
  const Case cases[] = {
      {"HN=Client1 pckey=ab=cd quiet", "{'hn': 'Client1', 'pckey': 'ab=cd', 'quiet': ''}"},
      // A later word replaces the value of an earlier key without moving it.
      {"a=1 b=x a=2", "{'a': '2', 'b': 'x'}"},
      // No quoting: a quoted value with a blank becomes two words.
      {"product=\"my prod\" x", "{'product': '\"my', 'prod\"': '', 'x': ''}"},
      {"=v k= K=V2", "{'': 'v', 'k': 'V2'}"},
      {"  \tone\n two=  \n", "{'one': '', 'two': ''}"},
      {"", "{}"},
      {"ZORV_LOGLEVEL=7 Äb=Üc", "{'zorv_loglevel': '7', 'äb': 'Üc'}"},
      // iPXE under UEFI puts the kernel's file name first, a word without "=".
      {"vmlinuz initrd=initrd.gz initrd=site.cpio nodhcp hn=pc7",
       "{'vmlinuz': '', 'initrd': 'site.cpio', 'nodhcp': '', 'hn': 'pc7'}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(render(parse_kernel_params(c.cmdline)), c.want);
  }
}

TEST(KernelParamsTest, ReadsTheConfiguredFile) {
  TempTree tree;
  ScopedSystemPath path(SystemPath::kProcCmdline, tree.write("cmdline", "BOOT_IMAGE=/v quiet\n"));
  EXPECT_EQ(render(get_kernel_params()), "{'boot_image': '/v', 'quiet': ''}");
}

TEST(KernelParamsTest, UnreadableOrUndecodableFileFails) {
  TempTree tree;
  {
    ScopedSystemPath path(SystemPath::kProcCmdline, tree.path("missing"));
    try {
      (void)get_kernel_params();
      FAIL() << "no error";
    } catch (const OSError& e) {
      EXPECT_EQ(e.error_number(), ENOENT);
      EXPECT_EQ(std::string(e.what()),
                "[Errno 2] No such file or directory: '" + tree.path("missing") + "'");
    }
  }
  {
    ScopedSystemPath path(SystemPath::kProcCmdline, tree.write("bad", "a=\xff"));
    try {
      (void)get_kernel_params();
      FAIL() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
    }
  }
}

TEST(SystemUuidTest, UuidFileIsTrimmedAndLowerCased) {
  TempTree tree;
  ScopedSystemPath path(SystemPath::kProductUuid,
                        tree.write("uuid", "4C4C4544-0042-3510-8050-B4C04F4E3132\n"));
  EXPECT_EQ(get_system_uuid(), "4c4c4544-0042-3510-8050-b4c04f4e3132");
}

TEST(SystemUuidTest, UnreadableUuidFileRaisesItsReadError) {
  TempTree tree;
  // A directory exists but cannot be read as a file.
  tree.write("dir/x", "");
  ScopedSystemPath path(SystemPath::kProductUuid, tree.path("dir"));
  EXPECT_THROW((void)get_system_uuid(), OSError);
}

// Stand-in tools first on PATH for the duration of a test.
class StandInTools {
 public:
  StandInTools() : saved_(get_environment_variable("PATH")) {
    tree_.write("bin/.keep", "");
    set_environment_variable("PATH", tree_.path("bin") + ":" + saved_.value_or("/usr/bin:/bin"));
  }
  ~StandInTools() {
    if (saved_) set_environment_variable("PATH", *saved_);
  }
  void tool(const std::string& name, const std::string& script) {
    tree_.write("bin/" + name, "#!/bin/sh\n" + script, 0755);
  }
  std::string read(const std::string& name) { return tree_.read(name); }
  std::string path(const std::string& name) { return tree_.path(name); }

 private:
  TempTree tree_;
  std::optional<std::string> saved_;
};

TEST(SystemUuidTest, FallsBackToDmidecode) {
  StandInTools tools;
  ScopedSystemPath path(SystemPath::kProductUuid, tools.path("no-uuid-file"));
  tools.tool("dmidecode", "[ \"$*\" = \"-s system-uuid\" ] || exit 3\necho ' ABCDEF01-0000 '\n");
  EXPECT_EQ(get_system_uuid(), "abcdef01-0000");
  tools.tool("dmidecode", "echo\n");
  try {
    (void)get_system_uuid();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to get system uuid from dmidecode");
  }
  tools.tool("dmidecode", "exit 1\n");
  EXPECT_THROW((void)get_system_uuid(), RuntimeError);
}

TEST(SystemDatetimeTest, RunsDateWithTheUtcTime) {
  StandInTools tools;
  tools.tool("date", "printf '%s\\n' \"$@\" > " + tools.path("argv") + "\n");
  set_system_datetime(DateTime{2024, 5, 17, 9, 3, 7, 45000, std::nullopt});
  EXPECT_EQ(tools.read("argv"), "--utc\n--set\n2024-05-17 09:03:07\n");
  tools.tool("date", "printf 'date: cannot set \\377' >&2\nexit 1\n");
  try {
    set_system_datetime(DateTime{2024, 5, 17, 9, 3, 7, 0, std::nullopt});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to set system time as uid " + std::to_string(::geteuid()) +
                               ": 1 - date: cannot set \xEF\xBF\xBD");
  }
}

// The macOS versions, chosen by the platform name, with stand-in tools
// printing what the real ones print.
struct AsMacos {
  AsMacos() { set_platform_name("darwin"); }
  ~AsMacos() { set_platform_name(""); }
};

TEST(MacosFactsTest, DateGetsTheFormatAndTheUtcTime) {
  StandInTools tools;
  AsMacos mac;
  tools.tool("date", "printf '%s\\n' \"$@\" > " + tools.path("argv") + "\n");
  set_system_datetime(DateTime{2024, 5, 17, 9, 3, 7, 45000, std::nullopt});
  EXPECT_EQ(tools.read("argv"), "-f\n%Y-%m-%d %H:%M:%S %Z\n-u\n2024-05-17 09:03:07 UTC\n");
  tools.tool("date", "echo 'date: settimeofday (timeval): Operation not permitted' >&2\nexit 1\n");
  try {
    set_system_datetime(DateTime{2024, 5, 17, 9, 3, 7, 0, std::nullopt});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to set system time as uid " + std::to_string(::geteuid()) +
                               ": 1 - date: settimeofday (timeval): Operation not permitted\n");
  }
}

TEST(MacosFactsTest, UuidFromIoregInLowerCase) {
  StandInTools tools;
  AsMacos mac;
  // As ioreg prints it (hand-made: no recorded sample exists here).
  tools.tool("ioreg",
             "[ \"$*\" = \"-d 2 -c IOPlatformExpertDevice\" ] || exit 3\n"
             "cat <<'OUT'\n"
             "+-o Root  <class IORegistryEntry, id 0x100000100, retain 28>\n"
             "  +-o MacBookPro18,3  <class IOPlatformExpertDevice, id 0x100000110>\n"
             "    {\n"
             "      \"IOPlatformSerialNumber\" = \"C02ABC123\"\n"
             "      \"IOPlatformUUID\" = \"0A1B2C3D-4E5F-6789-ABCD-EF0123456789\"\n"
             "    }\n"
             "OUT\n");
  EXPECT_EQ(get_system_uuid(), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  tools.tool("ioreg", "echo '+-o Root'\n");
  try {
    (void)get_system_uuid();
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to find IOPlatformUUID in ioreg output: +-o Root\n");
  }
  tools.tool("ioreg", "exit 2\n");
  EXPECT_THROW((void)get_system_uuid(), OSError);
  EXPECT_EQ(
      macos::find_platform_uuid("\"IOPlatformUUID\"= \"ab-1\" x\n\"IOPlatformUUID\" = \"cd\""),
      "ab-1");
}

TEST(MacosFactsTest, OnlyKnownPlatformNames) {
  EXPECT_THROW(set_platform_name("beos"), ValueError);
  EXPECT_STREQ(platform_name(), "linux");
}

}  // namespace
}  // namespace zorv
