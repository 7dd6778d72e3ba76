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
  for (auto call : {+[] { (void)existsUser("OTHERDOMAIN\\x"); },
                    +[] { deleteUser("OTHERDOMAIN\\x"); },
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

}  // namespace
}  // namespace zorv::system::win
