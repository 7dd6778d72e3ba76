// Runs under Wine: file locks between handles, the process start with and
// without session entries, the UUID through WMI.
#include "foundation/system_facts/windows/system_facts_win.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"

namespace zorv::win32 {
namespace {

struct TempFile {
  std::wstring path;
  TempFile() {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"zlk", 0, name);
    path = name;
  }
  ~TempFile() { DeleteFileW(path.c_str()); }
  Handle open() const {
    return Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr));
  }
};

TEST(WinFileLockTest, ExclusiveExcludesOtherHandlesUntilReleased) {
  TempFile file;
  Handle a = file.open(), b = file.open();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  {
    FileLock held(a.get(), true);
    auto start = std::chrono::steady_clock::now();
    try {
      FileLock other(b.get(), false, 0.0);
      FAIL() << "no error";
    } catch (const TimeoutError& e) {
      EXPECT_STREQ(e.what(), "Failed to lock file after 0.00 seconds");
    }
    try {
      FileLock other(b.get(), true, 0.3);
      FAIL() << "no error";
    } catch (const TimeoutError& e) {
      EXPECT_STREQ(e.what(), "Failed to lock file after 0.30 seconds");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  }
  FileLock after(b.get(), true, 0.0);
  after.commit();
}

TEST(WinFileLockTest, SharedLocksCoexist) {
  TempFile file;
  Handle a = file.open(), b = file.open();
  FileLock one(a.get(), false);
  EXPECT_NO_THROW(FileLock two(b.get(), false, 0.0));
  EXPECT_THROW(FileLock three(b.get(), true, 0.0), TimeoutError);
}

TEST(WinCreateProcessTest, WithoutSessionEntriesItIsThePlatformCall) {
  ProcessStart start;
  start.command_line = L"cmd /c exit 5";
  start.environment = std::map<std::string, std::string>{{"SystemRoot", "C:\\windows"},
                                                         {"_zorv_popen_session_id", ""}};
  start.startup.cb = sizeof start.startup;
  PROCESS_INFORMATION info = CreateProcess(start);
  Handle process(info.hProcess), thread(info.hThread);
  ASSERT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(code, 5u);
}

TEST(WinCreateProcessTest, AnInvalidDesktopFailsBeforeAnythingStarts) {
  ProcessStart start;
  start.command_line = L"cmd /c exit 0";
  start.environment = std::map<std::string, std::string>{{"_zorv_popen_session_id", "1"},
                                                         {"_zorv_popen_session_desktop", "mydesk"}};
  try {
    (void)CreateProcess(start);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid desktop 'WinSta0\\mydesk'");
  }
  start.environment = std::map<std::string, std::string>{{"_zorv_popen_session_id", "77"}};
  try {
    (void)CreateProcess(start);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to find 'explorer.exe' in session 77");
  }
}

TEST(WinProcessLookupTest, FindsOurOwnProcessInItsSession) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string exe = to_utf8(path);
  exe = exe.substr(exe.find_last_of('\\') + 1);
  auto found = get_process(exe, static_cast<long>(session));
  ASSERT_TRUE(found);
  EXPECT_EQ(get_process(exe, static_cast<long>(session) + 5), std::nullopt);
  HANDLE token = get_process_user_token(GetCurrentProcessId(), true);
  EXPECT_NE(token, nullptr);
  CloseHandle(token);
}

TEST(WinSystemUuidTest, LowerCaseUuidFromWmi) {
  std::string uuid = get_system_uuid();
  EXPECT_EQ(uuid.size(), 36u) << uuid;
  for (char c : uuid) EXPECT_FALSE(c >= 'A' && c <= 'Z') << uuid;
}

}  // namespace
}  // namespace zorv::win32
