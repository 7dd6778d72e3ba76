#include "system/win/accounts.h"

#include "foundation/errors.h"
#include "foundation/text/ascii.h"

namespace zorv::system::win {

AccountName split_account_name(std::string_view username, std::string_view default_domain) {
  AccountName name{ascii_upper(default_domain), std::string(username)};
  if (auto first = username.find('\\'); first != std::string_view::npos) {
    name.domain = ascii_upper(username.substr(0, first));
    name.user = std::string(username.substr(username.rfind('\\') + 1));
  }
  return name;
}

void check_local_domain(const AccountName& name, std::string_view computer_name) {
  std::string computer = ascii_upper(computer_name);
  if (ascii_upper(name.domain) != computer) {
    throw ValueError("Can only handle domain " + computer);
  }
}

DesktopName desktop_name(std::string_view desktop) {
  std::string text = ascii_lower(desktop);
  if (text.empty()) text = "default";
  if (text.find('\\') == std::string::npos) text = "winsta0\\" + text;
  size_t slash = text.find('\\');
  return DesktopName{text.substr(0, slash), text.substr(slash + 1)};
}

RegistryType registry_type_for_integer(int64_t value) {
  if (value < 0) {
    throw ValueError("Cannot write the negative number " + std::to_string(value) +
                     " as a registry value");
  }
  return value > 4294967295LL ? RegistryType::kQword : RegistryType::kDword;
}

uint32_t registry_view_flags(std::string_view view) {
  if (view == "32bit") return 0x0200;  // KEY_WOW64_32KEY
  if (view == "64bit") return 0x0100;  // KEY_WOW64_64KEY
  return 0;
}

}  // namespace zorv::system::win
