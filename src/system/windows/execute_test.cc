// Runs under Wine: real processes through cmd /c, real snapshots.
#include "system/windows/execute.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"

namespace zorv::system::win {
namespace {

TEST(WinExecuteTest, LinesOfCmdWithoutTheFinalEmptyOneAndWithoutCarriageReturns) {
  EXPECT_EQ(execute(WinCommand{"echo a& echo b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(execute(WinCommand{"exit 0"}), std::vector<std::string>{});
}

TEST(WinExecuteTest, OutputIsReadAsCodePage850) {
  // `type` copies the file's bytes as they are: u-umlaut and sharp s of
  // code page 850.
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"zcp", 0, name);
  HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, "M\x81ller \xE1\r\n", 10, &written, nullptr);
  CloseHandle(f);
  auto lines = execute(WinCommand{"type \"" + win32::to_utf8(name) + "\""});
  DeleteFileW(name);
  EXPECT_EQ(lines, std::vector<std::string>{"M\xC3\xBCller \xC3\x9F"});
}

TEST(WinExecuteTest, ExitCodesAndTheListOnlyRule) {
  try {
    (void)execute(WinCommand{"echo x& exit 3"});
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), 3);
    EXPECT_EQ(e.message(), "Command 'echo x& exit 3' failed (3):\nx");
  }
  ExecuteOptions o;
  o.ignoreExitCode.codes = {3};
  EXPECT_EQ(execute(WinCommand{"exit 3"}, o), std::vector<std::string>{});
  o.ignoreExitCode = {true, {}};
  EXPECT_NO_THROW((void)execute(WinCommand{"exit 7"}, o));
}

TEST(WinExecuteTest, ErrorOutputFollowsStandardOutputAndNeitherPipeBlocks) {
  // More than a pipe buffer on stderr before stdout is closed.
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  GetTempFileNameW(dir, L"zer", 0, name);
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += "err-line-" + std::to_string(i) + "\r\n";
  HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  auto lines = execute(WinCommand{"echo out& type \"" + win32::to_utf8(name) + "\" 1>&2"});
  DeleteFileW(name);
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_EQ(lines.front(), "out");
  EXPECT_EQ(lines.back(), "err-line-3000");
}

TEST(WinExecuteTest, StdinDataAndEnvironmentOverlay) {
  ExecuteOptions o;
  o.stdin_data = "fed\r\n";
  o.env = {{"ZORV_TEST_VALUE", "v1"}};
  EXPECT_EQ(execute(WinCommand{"set /p X=& call echo %X% %ZORV_TEST_VALUE%"}, o),
            std::vector<std::string>{"fed v1"});
}

TEST(WinExecuteTest, TimeoutKillsTheProgramAndFailsWithTheTimeoutText) {
  ExecuteOptions o;
  o.timeout = 2;
  auto start = std::chrono::steady_clock::now();
  try {
    (void)execute(WinCommand{"ping -n 10 127.0.0.1 >nul"}, o);
    FAIL() << "no error";
  } catch (const OSError& e) {
    std::string text = e.message();
    EXPECT_EQ(text.rfind("Command 'ping -n 10 127.0.0.1 >nul' failed:\nCommand 'ping -n 10 "
                         "127.0.0.1 >nul' timed out atfer 2.",
                         0),
              0u)
        << text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(WinExecuteTest, ExitOnStderrFailsWithTheChunk) {
  ExecuteOptions o;
  o.exitOnStderr = true;
  try {
    (void)execute(WinCommand{"echo bad 1>&2"}, o);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.message().rfind("Command 'echo bad 1>&2' failed:\nCommand 'echo bad "
                                "1>&2' failed: bad",
                                0),
              0u)
        << e.message();
  }
}

TEST(WinExecuteTest, ArgumentListsWithoutShellAndTheOutputStream) {
  ExecuteOptions o;
  o.shell = false;
  auto cmd = which("cmd");
  EXPECT_EQ(execute(WinCommand{std::vector<std::string>{cmd, "/c", "echo", "two words"}}, o),
            std::vector<std::string>{"\"two words\""});
  auto stream = execute_handle(WinCommand{"echo streamed"});
  EXPECT_EQ(stream->read(), "streamed\r\n");
  EXPECT_EQ(stream->wait(), 0u);
}

TEST(WinExecuteTest, WhichFindsProgramsAndNamesMissingOnes) {
  std::string path = which("cmd");
  EXPECT_NE(path.find("cmd.exe"), std::string::npos) << path;
  EXPECT_EQ(which("cmd"), path);
  try {
    (void)which("zorv-no-such-program");
    FAIL() << "no error";
  } catch (const CommandNotFoundException& e) {
    EXPECT_STREQ(e.what(), "Command 'zorv-no-such-program' not found in PATH");
  }
}

TEST(WinProcessTest, SnapshotsFindNameAndEndAProcess) {
  std::wstring line = L"ping -n 30 127.0.0.1";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  auto pids = getPids("PING.EXE");
  ASSERT_TRUE(pids);
  EXPECT_NE(std::find(pids->begin(), pids->end(), pi.dwProcessId), pids->end());
  EXPECT_EQ(getProcessName(pi.dwProcessId), "ping.exe");
  EXPECT_EQ(getProcessName(0xFFFFFFF0), "");
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(pi.dwProcessId, &session));
  EXPECT_NE(getPid("ping.exe", static_cast<long>(session)), 0u);
  EXPECT_EQ(getPid("ping.exe", static_cast<long>(session) + 7), 0u);
  terminateProcess(nullptr, pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
}

TEST(WinProcessTest, TerminateNeedsAHandleOrAnExistingProcess) {
  try {
    terminateProcess();
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Neither process handle not process id given");
  }
  EXPECT_THROW(terminateProcess(nullptr, 0xFFFFFFF0), OSError);
}

// Needs a display (Xvfb under Wine): a window of our own process.
TEST(WinProcessTest, WindowsOfAProcessAreFoundAndAskedToClose) {
  static int closes = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_CLOSE) {
      ++closes;
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"zorv-test-window";
  ASSERT_TRUE(RegisterClassW(&wc));
  HWND window = CreateWindowExW(0, L"zorv-test-window", L"zorv", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  auto handles = getProcessWindowHandles(GetCurrentProcessId());
  EXPECT_NE(std::find(handles.begin(), handles.end(), window), handles.end());
  EXPECT_TRUE(getProcessWindowHandles(0xFFFFFFF0).empty());
  closeProcessWindows(GetCurrentProcessId());
  EXPECT_GE(closes, 1);
  DestroyWindow(window);
  UnregisterClassW(L"zorv-test-window", wc.hInstance);
}

}  // namespace
}  // namespace zorv::system::win
