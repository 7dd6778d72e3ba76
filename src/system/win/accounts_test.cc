#include "system/win/accounts.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::win {
namespace {

TEST(WinAccountsTest, DomainsAndUsers) {
  auto n = split_account_name("corp\\sub\\anna", "pc1");
  EXPECT_EQ(n.domain, "CORP");
  EXPECT_EQ(n.user, "anna");
  n = split_account_name("anna", "pc1");
  EXPECT_EQ(n.domain, "PC1");
  EXPECT_NO_THROW(check_local_domain(n, "Pc1"));
  try {
    check_local_domain(split_account_name("corp\\anna", "pc1"), "pc1");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Can only handle domain PC1");
  }
}

TEST(WinAccountsTest, DesktopNames) {
  struct Case {
    const char* given;
    const char* full;
    bool builtin;
  };
  const Case cases[] = {{"", "winsta0\\default", true},
                        {"Winlogon", "winsta0\\winlogon", true},
                        {"mydesk", "winsta0\\mydesk", false},
                        {"Service-0x0\\Default", "service-0x0\\default", true},
                        {"a\\b\\c", "a\\b\\c", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto d = desktop_name(c.given);
    EXPECT_EQ(d.full(), c.full);
    EXPECT_EQ(d.is_builtin(), c.builtin);
  }
}

TEST(WinAccountsTest, RegistryTypesAndViews) {
  EXPECT_EQ(registry_type_for_integer(4294967295LL), RegistryType::kDword);
  EXPECT_EQ(registry_type_for_integer(4294967296LL), RegistryType::kQword);
  EXPECT_EQ(registry_type_for_integer(1), RegistryType::kDword);
  EXPECT_THROW(registry_type_for_integer(-1), ValueError);
  EXPECT_EQ(registry_view_flags("32bit"), 0x200u);
  EXPECT_EQ(registry_view_flags("64bit"), 0x100u);
  EXPECT_EQ(registry_view_flags("sysnative"), 0u);
  EXPECT_EQ(registry_view_flags("64BIT"), 0u);
}

}  // namespace
}  // namespace zorv::system::win
