#include "system/internal/coerce.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/text/ascii.h"
#include "system/internal/text.h"

namespace zorv::system::internal {

bool force_bool(const Value& v) { return forceBool(v); }
int64_t force_int(const Value& v) { return forceInt(v); }
std::string force_hostname(const std::string& v) { return forceHostname(Value(v)); }
std::string force_fqdn(const std::string& v) { return forceFqdn(Value(v)); }
std::string force_domain(const std::string& v) { return forceDomain(Value(v)); }
std::string force_netmask(const std::string& v) { return forceNetmask(Value(v)); }

std::string force_ipv4(const std::string& v) {
  in_addr addr;
  std::string t = trim(v);
  if (::inet_pton(AF_INET, t.c_str(), &addr) != 1)
    throw ValueError(fmt::format("Invalid ipv4 address: '{}'", v));
  char out[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &addr, out, sizeof out);
  return out;
}

std::string force_hardware_id(const std::string& v, const char* what) {
  std::string u = v;
  std::transform(u.begin(), u.end(), u.begin(), ascii_toupper);
  if (u.size() < 4 || !std::all_of(u.begin(), u.end(), ascii_isxdigit))
    throw ValueError(fmt::format("Bad hardware {} id '{}'", what, v));
  return u;
}

std::string force_hardware_address(const std::string& v) { return forceHardwareAddress(Value(v)); }

}  // namespace zorv::system::internal
