#include "foundation/network/network_info.h"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/system_paths.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/value.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string optional_text(const std::optional<IpAddress>& a) {
  return a ? fmt::format("'{}'", a->compressed()) : "None";
}

IpAddress from_hex_ipv4(std::string_view hex) {
  // /proc/net/route prints the address in host (little-endian) byte order.
  IpAddress a;
  uint32_t v = static_cast<uint32_t>(std::stoul(std::string(hex), nullptr, 16));
  for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  return a;
}

IpAddress from_hex_ipv6(std::string_view hex) {
  IpAddress a;
  a.family = kFamilyInet6;
  for (int i = 0; i < 16; ++i) {
    a.bytes[i] = static_cast<uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return a;
}

// Default routes with a gateway from the main routing table, the lowest
// metric first within each family, IPv4 before IPv6.
std::vector<NetworkRoute> default_routes() {
  std::vector<NetworkRoute> routes;
  std::string proc = system_path(SystemPath::kProcRoot);
  struct Candidate {
    NetworkRoute route;
    unsigned long metric;
  };
  std::optional<Candidate> v4, v6;
  std::string text = internal::read_file(proc + "/net/route");
  auto lines = internal::split_lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto f = internal::split_whitespace(lines[i]);
    if (f.size() < 8) continue;
    unsigned long flags = std::stoul(f[3], nullptr, 16);
    if (f[1] != "00000000" || f[7] != "00000000" || !(flags & 0x1) || !(flags & 0x2)) continue;
    unsigned long metric = std::stoul(f[6]);
    if (v4 && v4->metric <= metric) continue;
    NetworkRoute r;
    r.family = kFamilyInet;
    r.interface_name = f[0];
    r.gateway = from_hex_ipv4(f[2]);
    r.is_default = true;
    v4 = Candidate{r, metric};
  }
  // IPv6 may be disabled; then the file is missing and there is no v6 route.
  if (internal::path_exists(proc + "/net/ipv6_route")) {
    for (const auto& line : internal::split_lines(internal::read_file(proc + "/net/ipv6_route"))) {
      auto f = internal::split_whitespace(line);
      if (f.size() < 10 || f[0].size() != 32 || f[4].size() != 32) continue;
      if (f[0] != std::string(32, '0') || f[1] != "00" || f[4] == std::string(32, '0')) continue;
      unsigned long flags = std::stoul(f[8], nullptr, 16);
      if (!(flags & 0x1) || !(flags & 0x2)) continue;
      unsigned long metric = std::stoul(f[5], nullptr, 16);
      if (v6 && v6->metric <= metric) continue;
      NetworkRoute r;
      r.family = kFamilyInet6;
      r.interface_name = f[9];
      r.gateway = from_hex_ipv6(f[4]);
      r.is_default = true;
      v6 = Candidate{r, metric};
    }
  }
  if (v4) routes.push_back(v4->route);
  if (v6) routes.push_back(v6->route);
  return routes;
}

}  // namespace

std::string to_string(const NetworkInterface& v) {
  return fmt::format(
      "NetworkInterface(family={}, name={}, address='{}', netmask={}, broadcast={}, prefixlen={}, "
      "mac_address={}, is_loopback={}, is_link_local={})",
      v.family, Value(v.name).repr(), v.address.compressed(), optional_text(v.netmask),
      optional_text(v.broadcast), v.prefixlen ? std::to_string(*v.prefixlen) : "None",
      v.mac_address ? Value(*v.mac_address).repr() : "None", v.is_loopback ? "True" : "False",
      v.is_link_local ? "True" : "False");
}

std::string to_string(const NetworkRoute& v) {
  return fmt::format(
      "NetworkRoute(family={}, interface_name={}, gateway='{}', destination={}, is_default={})",
      v.family, Value(v.interface_name).repr(), v.gateway.compressed(),
      v.destination ? fmt::format("'{}'", v.destination->compressed()) : "None",
      v.is_default ? "True" : "False");
}

std::string to_string(const DNSNameserver& v) {
  return fmt::format("DNSNameserver(family={}, address='{}')", v.family, v.address.compressed());
}

std::string to_string(const NetworkInfo& v) {
  std::vector<std::string> interfaces, routes, servers, domains;
  for (const auto& i : v.interfaces) interfaces.push_back(to_string(i));
  for (const auto& r : v.routes) routes.push_back(to_string(r));
  for (const auto& s : v.dns_nameservers) servers.push_back(to_string(s));
  for (const auto& d : v.search_domains) domains.push_back(Value(d).repr());
  return fmt::format(
      "NetworkInfo(interfaces=[{}], routes=[{}], dns_nameservers=[{}], search_domains=[{}])",
      fmt::join(interfaces, ", "), fmt::join(routes, ", "), fmt::join(servers, ", "),
      fmt::join(domains, ", "));
}

ResolverConfig parse_resolv_conf(std::string_view text) {
  ResolverConfig config;
  std::vector<std::string> domain;
  for (const auto& line : internal::split_lines(text)) {
    auto words = internal::split_whitespace(line);
    if (words.empty() || words[0][0] == '#' || words[0][0] == ';') continue;
    if (words[0] == "nameserver" && words.size() >= 2) {
      config.nameservers.push_back(words[1]);
    } else if (words[0] == "search") {
      // The last search line counts, as for the C library's resolver.
      config.search.assign(words.begin() + 1, words.end());
    } else if (words[0] == "domain" && words.size() >= 2) {
      domain = {words[1]};
    }
  }
  if (config.search.empty()) config.search = domain;
  return config;
}

NetworkInfo get_network_info(bool include_link_local) {
  NetworkInfo info;
  info.routes = default_routes();
  std::vector<std::string> gateways;
  for (const auto& r : info.routes) {
    gateways.push_back(
        fmt::format("({}, '{}', '{}')", r.family, r.gateway.compressed(), r.interface_name));
  }
  log().debug("Gateways: [{}]", fmt::join(gateways, ", "));

  std::vector<std::string> nameservers;
  try {
    std::string text = internal::read_file(system_path(SystemPath::kResolvConf));
    check_utf8(text);
    ResolverConfig resolver = parse_resolv_conf(text);
    for (const auto& entry : resolver.search) {
      std::string_view d(entry);
      while (!d.empty() && (d.front() == '.' || d.front() == ' ')) d.remove_prefix(1);
      while (!d.empty() && (d.back() == '.' || d.back() == ' ')) d.remove_suffix(1);
      if (d.empty()) continue;
      if (std::find(info.search_domains.begin(), info.search_domains.end(), d) ==
          info.search_domains.end()) {
        info.search_domains.emplace_back(d);
      }
    }
    std::vector<std::string> quoted;
    for (const auto& n : resolver.nameservers) quoted.push_back(Value(n).repr());
    log().debug("Nameservers from Resolver: [{}]", fmt::join(quoted, ", "));
    nameservers = resolver.nameservers;
  } catch (const std::exception& e) {
    log().warning("Failed to get nameservers from Resolver: {}", e.what());
  }
  for (const auto& text : nameservers) {
    auto address = IpAddress::parse(text.substr(0, text.find('%')));
    if (!address) continue;
    info.dns_nameservers.push_back({address->family, *address});
  }

  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) OSError::raise(errno);
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
  std::vector<std::string> names;
  for (auto* i = raw; i; i = i->ifa_next) {
    if (std::find(names.begin(), names.end(), i->ifa_name) == names.end())
      names.push_back(i->ifa_name);
  }
  log().debug("Network interfaces: [{}]", fmt::join(names, ", "));
  for (const auto& name : names) {
    std::optional<std::string> mac;
    for (auto* i = raw; i && !mac; i = i->ifa_next) {
      if (name != i->ifa_name || !i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
      auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      std::string text;
      for (int b = 0; b < ll->sll_halen; ++b) {
        text += fmt::format("{}{:02x}", b ? ":" : "", ll->sll_addr[b]);
      }
      mac = text;
    }
    for (int family : {AF_INET, AF_INET6}) {
      for (auto* i = raw; i; i = i->ifa_next) {
        if (name != i->ifa_name || !i->ifa_addr || i->ifa_addr->sa_family != family) continue;
        auto address = IpAddress::of_sockaddr(i->ifa_addr);
        if (!address) continue;
        if (!include_link_local && address->is_link_local()) continue;
        NetworkInterface entry;
        entry.family = address->family;
        entry.name = name;
        entry.address = *address;
        if (auto mask = IpAddress::of_sockaddr(i->ifa_netmask)) {
          if (auto prefix = prefixlen_of_mask(*mask)) {
            IpNetwork network = IpNetwork::of(*address, *prefix);
            entry.netmask = network.netmask();
            entry.broadcast = network.broadcast_address();
            entry.prefixlen = *prefix;
          }
        }
        entry.mac_address = mac;
        entry.is_loopback = address->is_loopback();
        entry.is_link_local = address->is_link_local();
        info.interfaces.push_back(std::move(entry));
      }
    }
  }
  return info;
}

}  // namespace zorv
