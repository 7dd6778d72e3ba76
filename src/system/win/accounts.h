// The platform-neutral half of the Windows user accounts, desktops and
// registry values: user names with domains, desktop names with window
// stations, and the registry type a value is written as. Pure functions,
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::system::win {

// "DOMAIN\user" or "user": the domain (upper case; `default_domain` when
// none is given) is the part before the first backslash, the user the part
// after the last one.
struct AccountName {
  std::string domain;
  std::string user;
};
AccountName split_account_name(std::string_view username, std::string_view default_domain);
// ValueError "Can only handle domain {COMPUTER}" unless `domain` is the
// computer name (compared in upper case).
void check_local_domain(const AccountName& name, std::string_view computer_name);

// A desktop as the session and impersonation functions take it: empty means
// "default", a bare name lies in "winsta0"; both parts lower case.
struct DesktopName {
  std::string winsta;
  std::string desktop;
  std::string full() const { return winsta + "\\" + desktop; }
  // "default" and "winlogon" exist in every session; others are created.
  bool is_builtin() const { return desktop == "default" || desktop == "winlogon"; }
};
DesktopName desktop_name(std::string_view desktop);

// The registry type a value is written as: integers above 4294967295 as
// REG_QWORD, other integers (flags as 0 and 1) as REG_DWORD, everything else
// as REG_SZ text. Negative integers fit neither and raise ValueError.
enum class RegistryType : uint32_t { kSz = 1, kDword = 4, kQword = 11 };
RegistryType registry_type_for_integer(int64_t value);
// The view flags of "32bit" (KEY_WOW64_32KEY), "64bit" (KEY_WOW64_64KEY);
// any other view (the default "sysnative" included) adds none.
uint32_t registry_view_flags(std::string_view view);

}  // namespace zorv::system::win
