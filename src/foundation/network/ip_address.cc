#include "foundation/network/ip_address.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "foundation/value.h"

namespace zorv {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint32_t> parse_v4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  uint32_t out = 0;
  for (auto octet : parts) {
    if (!is_ascii_digits(octet) || octet.size() > 3) return std::nullopt;
    if (octet.size() > 1 && octet[0] == '0') return std::nullopt;  // no leading zeros
    uint32_t v = 0;
    for (char c : octet) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 255) return std::nullopt;
    out = out << 8 | v;
  }
  return out;
}

std::optional<uint16_t> parse_hextet(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  uint16_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = static_cast<uint16_t>(v << 4 | d);
  }
  return v;
}

// A zone that is empty or holds a control character is refused: the text
// would otherwise carry a line break into files and command lines.
bool zone_ok(std::string_view zone) {
  if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
  return std::none_of(zone.begin(), zone.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<std::array<uint16_t, 8>> parse_v6_groups(std::string_view s) {
  std::vector<std::string> parts;
  for (auto p : split(s, ':')) parts.emplace_back(p);
  if (parts.size() < 3) return std::nullopt;
  if (parts.back().find('.') != std::string::npos) {
    auto v4 = parse_v4(parts.back());
    if (!v4) return std::nullopt;
    parts.pop_back();
    parts.push_back(fmt::format("{:x}", *v4 >> 16));
    parts.push_back(fmt::format("{:x}", *v4 & 0xFFFF));
  }
  if (parts.size() > 9) return std::nullopt;
  std::optional<size_t> skip;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty()) continue;
    if (skip) return std::nullopt;  // "::" twice
    skip = i;
  }
  size_t hi = 0, lo = 0, skipped = 0;
  if (skip) {
    hi = *skip;
    lo = parts.size() - *skip - 1;
    if (parts.front().empty() && --hi) return std::nullopt;  // ":" alone at the start
    if (parts.back().empty() && --lo) return std::nullopt;   // ":" alone at the end
    if (hi + lo >= 8) return std::nullopt;
    skipped = 8 - hi - lo;
  } else {
    if (parts.size() != 8 || parts.front().empty() || parts.back().empty()) return std::nullopt;
    hi = 8;
  }
  std::array<uint16_t, 8> groups{};
  size_t at = 0;
  for (size_t i = 0; i < hi; ++i) {
    auto g = parse_hextet(parts[i]);
    if (!g) return std::nullopt;
    groups[at++] = *g;
  }
  at += skipped;
  for (size_t i = parts.size() - lo; i < parts.size(); ++i) {
    auto g = parse_hextet(parts[i]);
    if (!g) return std::nullopt;
    groups[at++] = *g;
  }
  return groups;
}

uint16_t group(const IpAddress& a, int i) {
  return static_cast<uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
}

bool bit(const IpAddress& a, int i) { return (a.bytes[i / 8] >> (7 - i % 8)) & 1; }

std::string zone_suffix(const IpAddress& a) { return a.zone.empty() ? "" : "%" + a.zone; }

// A prefix length of digits only, at most `max` (leading zeros allowed).
std::optional<int> prefix_digits(std::string_view text, int max) {
  if (!is_ascii_digits(text)) return std::nullopt;
  int v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// The prefix after the "/" of an IPv4 network: a prefix length, a netmask
// (tried first), or a host mask.
std::optional<int> v4_network_prefix(std::string_view text) {
  if (auto p = prefix_digits(text, 32)) return p;
  auto mask = IpAddress::parse(text);
  if (!mask || mask->family != kFamilyInet) return std::nullopt;
  if (auto p = prefixlen_of_mask(*mask)) return p;
  for (int i = 0; i < 4; ++i) mask->bytes[i] = static_cast<uint8_t>(~mask->bytes[i]);
  return prefixlen_of_mask(*mask);
}

[[noreturn]] void refuse(std::string_view text, std::string_view what) {
  throw ValueError(py_repr_string(text) + " does not appear to be an IPv4 or IPv6 " +
                   std::string(what));
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text, Zone zone) {
  IpAddress a;
  if (auto v4 = parse_v4(text)) {
    for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<uint8_t>(*v4 >> (24 - 8 * i));
    return a;
  }
  std::string_view body = text;
  if (size_t pct = text.find('%'); pct != std::string_view::npos) {
    if (zone == Zone::kRefused || !zone_ok(text.substr(pct + 1))) return std::nullopt;
    a.zone = std::string(text.substr(pct + 1));
    body = text.substr(0, pct);
  }
  auto groups = parse_v6_groups(body);
  if (!groups) return std::nullopt;
  a.family = kFamilyInet6;
  for (size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>((*groups)[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>((*groups)[i]);
  }
  return a;
}

std::optional<IpAddress> IpAddress::of_sockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    a.family = kFamilyInet6;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

std::string IpAddress::compressed() const {
  if (family == kFamilyInet) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (group(*this, i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && group(*this, j) == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", group(*this, i));
  }
  return out + zone_suffix(*this);
}

std::string IpAddress::exploded() const {
  if (family == kFamilyInet) return compressed();
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{}{:04x}", i ? ":" : "", group(*this, i));
  return out + zone_suffix(*this);
}

bool IpAddress::is_loopback() const {
  if (family == kFamilyInet) return bytes[0] == 127;
  for (int i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

bool IpAddress::is_link_local() const {
  if (family == kFamilyInet) return bytes[0] == 169 && bytes[1] == 254;
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

std::optional<IpAddress> IpAddress::ipv4_mapped() const {
  if (family != kFamilyInet6) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  IpAddress v4;
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

IpNetwork IpNetwork::of(const IpAddress& address, int prefixlen) {
  IpNetwork n;
  n.prefixlen = prefixlen;
  n.network_address = address;
  IpAddress mask = netmask_of_prefixlen(address.family, prefixlen);
  for (size_t i = 0; i < n.network_address.bytes.size(); ++i)
    n.network_address.bytes[i] &= mask.bytes[i];
  return n;
}

IpAddress IpNetwork::netmask() const {
  return netmask_of_prefixlen(network_address.family, prefixlen);
}

IpAddress IpNetwork::broadcast_address() const {
  IpAddress b = network_address;
  IpAddress m = netmask();
  int total = network_address.max_prefixlen() / 8;
  for (int i = 0; i < total; ++i) b.bytes[i] |= static_cast<uint8_t>(~m.bytes[i]);
  return b;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.family != network_address.family) return false;
  for (int i = 0; i < prefixlen; ++i) {
    if (bit(address, i) != bit(network_address, i)) return false;
  }
  return true;
}

std::string IpNetwork::compressed() const {
  return fmt::format("{}/{}", network_address.compressed(), prefixlen);
}

IpAddress ip_address(std::string_view text) {
  auto a = IpAddress::parse(text, Zone::kAllowed);
  if (!a) refuse(text, "address");
  return *a;
}

IpNetwork ip_network(std::string_view text) {
  auto parts = split(text, '/');
  if (parts.size() > 2) refuse(text, "network");
  auto a = IpAddress::parse(parts[0], Zone::kAllowed);
  if (!a) refuse(text, "network");
  std::optional<int> prefix = a->max_prefixlen();
  if (parts.size() == 2) {
    prefix = a->family == kFamilyInet ? v4_network_prefix(parts[1]) : prefix_digits(parts[1], 128);
  }
  if (!prefix) refuse(text, "network");
  IpNetwork network{*a, *prefix};
  if (!(IpNetwork::of(*a, *prefix).network_address == *a))
    throw ValueError(network.compressed() + " has host bits set");
  return network;
}

IpAddress netmask_of_prefixlen(int family, int prefixlen) {
  IpAddress m;
  m.family = family;
  for (int i = 0; i < m.max_prefixlen() / 8; ++i) {
    int bits = std::clamp(prefixlen - 8 * i, 0, 8);
    m.bytes[i] = bits == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - bits));
  }
  return m;
}

std::optional<int> prefixlen_of_mask(const IpAddress& mask) {
  int n = 0;
  while (n < mask.max_prefixlen() && bit(mask, n)) ++n;
  for (int i = n; i < mask.max_prefixlen(); ++i) {
    if (bit(mask, i)) return std::nullopt;
  }
  return n;
}

std::optional<int> prefixlen_of_netmask(std::string_view netmask, int family) {
  auto slash = netmask.rfind('/');
  std::string_view last = slash == std::string_view::npos ? netmask : netmask.substr(slash + 1);
  int max = family == kFamilyInet ? 32 : 128;
  if (is_ascii_digits(last)) {
    if (last.size() > 3) return std::nullopt;
    return prefix_digits(last, max);
  }
  auto mask = IpAddress::parse(last);
  if (!mask || mask->family != family) return std::nullopt;
  return prefixlen_of_mask(*mask);
}

}  // namespace zorv
