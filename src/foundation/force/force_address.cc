// IP addresses and networks in their text forms (foundation/network/ip_address.h):
// IPv4 dotted decimal without leading zeros, IPv6 as RFC 4291 reads it and
// RFC 5952 writes it.
#include <string>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/network/ip_address.h"

namespace zorv {

std::string forceIPAddress(const Value& value) {
  if (!value.is_string()) throw ValueError("Invalid ip address: '" + forceString(value) + "'");
  IpAddress a = ip_address(value.as_string());
  if (auto v4 = a.ipv4_mapped()) return v4->compressed();
  return a.compressed();
}

std::string forceIpAddress(const Value& value) { return forceIPAddress(value); }

std::string forceNetworkAddress(const Value& value) {
  if (!value.is_string()) throw ValueError("Invalid network address: '" + forceString(value) + "'");
  return ip_network(value.as_string()).compressed();
}

}  // namespace zorv
