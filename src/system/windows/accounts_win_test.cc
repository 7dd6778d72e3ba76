// Runs under Wine: local accounts and SIDs as far as Wine's netapi32 and
// advapi32 go.
#include "system/windows/accounts_win.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "system/windows/host_facts_win.h"

namespace zorv::system::win {
namespace {

TEST(WinAccountsCallTest, TheAdministratorsGroupAndTheCurrentUser) {
  EXPECT_EQ(getAdminGroupName(), "Administrators");
  wchar_t name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  std::string user = win32::to_utf8(name);
  EXPECT_TRUE(existsUser(user));
  EXPECT_FALSE(existsUser("zorv-no-such-user"));
  std::string sid = getUserSid(user);
  EXPECT_EQ(sid.rfind("S-1-5-", 0), 0u) << sid;
}

TEST(WinAccountsCallTest, OtherDomainsAreRefusedBeforeAnyCall) {
  for (auto call :
       {+[] { (void)existsUser("OTHERDOMAIN\\x"); }, +[] { deleteUser("OTHERDOMAIN\\x"); },
        +[] { createUser("OTHERDOMAIN\\x", "pw"); }}) {
    try {
      call();
      FAIL() << "no error";
    } catch (const ValueError& e) {
      std::string host = getHostname();
      for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(std::string(e.what()), "Can only handle domain " + host);
    }
  }
}

TEST(WinAccountsCallTest, TokenOfACurrentProcess) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // Wine's tokens carry no logon SID: nothing, not a failure.
  EXPECT_NO_THROW((void)getUserSidFromHandle(token));
  CloseHandle(token);
  EXPECT_THROW(getUserToken(0, "zorv-no-such.exe"), RuntimeError);
}

TEST(WinAccountsCallTest, CreateFindAndDeleteALocalUser) {
  // Wine's netapi32 keeps added users in the process (its NetUserEnum lists
  // only the logged-on user): adding and deleting work, listing is not asked.
  deleteUser("zorvtestuser", false);
  createUser("zorvtestuser", "Pw-0f-the-test", {});
  deleteUser("zorvtestuser", false);
  // A user that is not there only logs.
  EXPECT_NO_THROW(deleteUser("zorvtestuser", false));
  EXPECT_FALSE(existsUser("zorvtestuser"));
}

HANDLE own_token() {
  HANDLE token = nullptr, copy = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  EXPECT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                               &copy));
  CloseHandle(token);
  return copy;
}

TEST(WinImpersonateTest, ArgumentsAndDesktopNames) {
  try {
    Impersonate none;
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Neither username nor user token given");
  }
  Impersonate user("corp\\anna", "pw", nullptr, "MyDesk");
  EXPECT_EQ(user.domain(), "CORP");
  EXPECT_EQ(user.username(), "anna");
  EXPECT_EQ(user.winsta(), "winsta0");
  EXPECT_EQ(user.desktop(), "mydesk");
}

TEST(WinImpersonateTest, AGivenTokenNeedsNoLogonAndIsReleasedOnce) {
  Impersonate as(std::string(), std::string(), own_token());
  as.start("NEW_CREDENTIALS");
  ASSERT_NE(as.userToken(), nullptr);
  auto result = as.runCommand("cmd /c exit 0", true, 10);
  EXPECT_EQ(result.pid, 0u);
  // The wait counts tenths of a second as the scripting language adds them.
  try {
    (void)as.runCommand("ping -n 20 127.0.0.1", true, 1);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message().rfind("Timed out after 1.0999999999999999 seconds while waiting for "
                                "process ",
                                0),
              0u)
        << e.message();
  }
  as.end();
  EXPECT_EQ(as.userToken(), nullptr);
  as.end();
}

TEST(WinImpersonateTest, AFailedStartEndsFirst) {
  Impersonate as(std::string(), std::string(), own_token());
  try {
    as.start("BATCH");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid logon type 'BATCH'");
  }
  EXPECT_EQ(as.userToken(), nullptr);
}

}  // namespace
}  // namespace zorv::system::win
