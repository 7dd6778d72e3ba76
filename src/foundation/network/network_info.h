// Who and where this host is on the network: interfaces and addresses, the
// default routes, DNS name servers and search domains, the FQDN and the names
// the host is known by. Every call reads the system afresh; safe from any
// thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/network/ip_address.h"

namespace zorv {

struct NetworkInterface {
  int family = kFamilyInet;
  std::string name;
  IpAddress address;
  std::optional<IpAddress> netmask;
  std::optional<IpAddress> broadcast;
  std::optional<int> prefixlen;
  std::optional<std::string> mac_address;
  bool is_loopback = false;
  bool is_link_local = false;
  bool operator==(const NetworkInterface&) const = default;
};

struct NetworkRoute {
  int family = kFamilyInet;
  std::string interface_name;
  IpAddress gateway;
  std::optional<IpNetwork> destination;
  bool is_default = false;
  bool operator==(const NetworkRoute&) const = default;
};

struct DNSNameserver {
  int family = kFamilyInet;
  IpAddress address;
  bool operator==(const DNSNameserver&) const = default;
};

struct NetworkInfo {
  std::vector<NetworkInterface> interfaces;
  std::vector<NetworkRoute> routes;
  std::vector<DNSNameserver> dns_nameservers;
  std::vector<std::string> search_domains;
  bool operator==(const NetworkInfo&) const = default;
};

// Text forms listing the fields, for debug logs.
std::string to_string(const NetworkInterface& v);
std::string to_string(const NetworkRoute& v);
std::string to_string(const DNSNameserver& v);
std::string to_string(const NetworkInfo& v);

// Name servers and search domains of resolv.conf text.
struct ResolverConfig {
  std::vector<std::string> nameservers;
  std::vector<std::string> search;
};
ResolverConfig parse_resolv_conf(std::string_view text);

// Throws OSError when the interfaces or the routing table cannot be read.
NetworkInfo get_network_info(bool include_link_local = true);

// The FQDN in lower case without a final point; RuntimeError("Failed to get
// FQDN") when no source gives a valid one.
std::string get_fqdn();
// get_fqdn() without its first label.
std::string get_domain();
// Never fails.
std::set<std::string> get_hostnames();

struct HostEntry {
  std::string hostname;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;
};
// Reverse lookup of `address` on a worker of its own, waiting at most
// `timeout` seconds. Throws TimeoutError("DNS lookup for <address> timed out
// after <timeout> seconds") or the lookup's OSError.
HostEntry _gethostbyaddr_with_timeout(const std::string& address, double timeout);

}  // namespace zorv
