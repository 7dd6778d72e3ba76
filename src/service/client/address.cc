#include "service/client/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "foundation/errors.h"
#include "foundation/network/ip_address.h"
#include "foundation/process/environment.h"
#include "foundation/text/ascii.h"

namespace zorv::service {
namespace {

// "0000:...:0001" for an IPv6 literal, none for anything else.
std::optional<std::string> full_ipv6(const std::string& host) {
  auto a = IpAddress::parse(host);
  if (!a || a->family != kFamilyInet6) return std::nullopt;
  return a->exploded();
}

std::string full_form(const sockaddr* sa) {
  auto a = IpAddress::of_sockaddr(sa);
  return !a ? std::string() : a->family == kFamilyInet ? a->compressed() : a->exploded();
}

bool is_loopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(a6)) return a6->s6_addr[12] == 127;
  }
  return false;
}

std::set<std::string> interface_addresses() {
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr) {
      std::string f = full_form(i->ifa_addr);
      if (!f.empty()) out.insert(f);
    }
  freeifaddrs(list);
  return out;
}

// A name is local only when every address it resolves to is a loopback or
// own-interface address (forward look-up, never reverse look-ups).
bool resolves_locally(const std::string& host, const std::set<std::string>& own) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  bool any = false, all = true;
  for (addrinfo* r = res; r; r = r->ai_next) {
    any = true;
    if (!is_loopback(r->ai_addr) && !own.count(full_form(r->ai_addr))) all = false;
  }
  freeaddrinfo(res);
  return any && all;
}

std::mutex cache_mutex;
std::map<std::string, bool>& local_cache() {
  static std::map<std::string, bool> m;
  return m;
}
std::map<std::string, std::string>& path_cache() {
  static std::map<std::string, std::string> m;
  return m;
}

}  // namespace

ServiceAddress parse_service_address(std::string_view address) {
  ServiceAddress out;
  std::string scheme = "https";
  std::string rest(address);
  if (auto pos = rest.find("://"); pos != std::string::npos) {
    scheme = rest.substr(0, pos);
    rest = rest.substr(pos + 3);
    if (auto slash = rest.find('/'); slash != std::string::npos) {
      out.path = "/" + std::string(strip_chars(std::string_view(rest).substr(slash + 1), "/"));
      rest = rest.substr(0, slash);
    }
  }
  if (scheme != "https") throw ValueError(fmt::format("Protocol {} not supported", scheme));
  std::string user_part;
  if (auto at = rest.find('@'); at != std::string::npos) {
    user_part = rest.substr(0, at + 1);
    rest = rest.substr(at + 1);
    out.has_user_part = true;
    std::string up = user_part.substr(0, user_part.size() - 1);
    if (auto colon = up.find(':'); colon != std::string::npos) {
      out.user = up.substr(0, colon);
      out.password = up.substr(colon + 1);
    } else {
      out.user = up;
    }
  }
  std::string host = rest, port_text;
  bool has_port = false;
  if (std::count(rest.begin(), rest.end(), ':') > 1 ||
      (rest.find('[') != std::string::npos && rest.find(']') != std::string::npos)) {
    if (auto p = rest.find("]:"); p != std::string::npos) {
      port_text = rest.substr(p + 2);
      has_port = true;
      host = rest.substr(0, p);
    }
    host.erase(std::remove(host.begin(), host.end(), '['), host.end());
    host.erase(std::remove(host.begin(), host.end(), ']'), host.end());
  } else if (auto c = rest.find(':'); c != std::string::npos) {
    host = rest.substr(0, c);
    port_text = rest.substr(c + 1);
    has_port = true;
  }
  if (has_port) {
    if (port_text.empty() || port_text.size() > 6 || !is_ascii_digits(port_text))
      throw ValueError(
          fmt::format("invalid literal for int() with base 10: {}", py_repr_string(port_text)));
    out.port = std::atoi(port_text.c_str());
  }
  if (auto f = full_ipv6(host)) host = "[" + *f + "]";
  out.host = host;
  out.base = fmt::format("https://{}{}:{}", user_part, host, out.port);
  return out;
}

std::pair<std::string, std::string> normalize_service_address(std::string_view address) {
  auto a = parse_service_address(address);
  return {a.base, a.path};
}

std::string strip_user_part(std::string_view url) {
  std::string s(url);
  auto scheme_end = s.find("://");
  size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  auto slash = s.find('/', start);
  auto at = s.find('@', start);
  if (at != std::string::npos && (slash == std::string::npos || at < slash))
    s.erase(start, at + 1 - start);
  return s;
}

bool is_local_address(std::string_view address) {
  std::string key(address);
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = local_cache().find(key); it != local_cache().end()) return it->second;
  }
  auto parsed = parse_service_address(address);
  std::string host = ascii_lower(parsed.host);
  host.erase(std::remove(host.begin(), host.end(), '['), host.end());
  host.erase(std::remove(host.begin(), host.end(), ']'), host.end());
  if (host.empty()) throw ValueError(fmt::format("Invalid service address: {}", address));
  static const std::set<std::string> fixed = {"0000:0000:0000:0000:0000:0000:0000:0001",
                                              "127.0.0.1", "localhost", "ip6-localhost",
                                              "ip6-loopback"};
  bool local = fixed.count(host) > 0;
  if (!local) {
    auto own = interface_addresses();
    local = own.count(host) > 0 || resolves_locally(host, own);
  }
  std::lock_guard lock(cache_mutex);
  local_cache()[key] = local;
  return local;
}

std::string get_ca_cert_file_path(std::string_view address) {
  std::string key(address);
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = path_cache().find(key); it != path_cache().end()) return it->second;
  }
  auto parsed = parse_service_address(address);
  std::string host = ascii_lower(parsed.host);
  host.erase(std::remove(host.begin(), host.end(), '['), host.end());
  host.erase(std::remove(host.begin(), host.end(), ']'), host.end());
  if (host.empty()) throw ValueError(fmt::format("Invalid service address: {}", address));
  if (is_local_address(address)) host = "localhost";
  std::string dir = fmt::format("{}_{}", host, parsed.port);
  std::replace(dir.begin(), dir.end(), ':', '.');
  std::string home = get_environment_variable("HOME").value_or("");
  std::string path = fmt::format("{}/.config/zorv/services/{}/ca-certs.pem", home, dir);
  std::lock_guard lock(cache_mutex);
  path_cache()[key] = path;
  return path;
}

void reset_address_caches() {
  std::lock_guard lock(cache_mutex);
  local_cache().clear();
  path_cache().clear();
}

}  // namespace zorv::service
