#include "system/internal/coerce.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/network/ip_address.h"
#include "foundation/text/ascii.h"
#include "system/internal/text.h"

namespace zorv::system::internal {

std::string force_ipv4(const std::string& v) {
  auto address = IpAddress::parse(trim(v));
  if (!address || address->family != kFamilyInet)
    throw ValueError(fmt::format("Invalid ipv4 address: '{}'", v));
  return address->compressed();
}

std::string force_hardware_id(const std::string& v, const char* what) {
  std::string u = v;
  std::transform(u.begin(), u.end(), u.begin(), ascii_toupper);
  if (u.size() < 4 || !std::all_of(u.begin(), u.end(), ascii_isxdigit))
    throw ValueError(fmt::format("Bad hardware {} id '{}'", what, v));
  return u;
}

}  // namespace zorv::system::internal
