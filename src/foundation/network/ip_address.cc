#include "foundation/network/ip_address.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

namespace zorv {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string s(text);
  IpAddress a;
  if (s.find(':') == std::string::npos) {
    a.family = kFamilyInet;
    if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
    return std::nullopt;
  }
  a.family = kFamilyInet6;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string IpAddress::compressed() const {
  if (family == kFamilyInet) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  int hextets[8];
  for (int i = 0; i < 8; ++i) hextets[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (hextets[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && hextets[j] == 0) ++j;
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
    out += fmt::format("{:x}", hextets[i]);
  }
  return out;
}

std::string IpAddress::exploded() const {
  if (family == kFamilyInet) return compressed();
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i) out += ':';
    out += fmt::format("{:02x}{:02x}", bytes[2 * i], bytes[2 * i + 1]);
  }
  return out;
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

IpNetwork IpNetwork::of(const IpAddress& address, int prefixlen) {
  IpNetwork n;
  n.prefixlen = prefixlen;
  n.network_address = address;
  int total = address.max_prefixlen() / 8;
  for (int i = 0; i < total; ++i) {
    int bits = std::clamp(prefixlen - 8 * i, 0, 8);
    uint8_t mask = bits == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - bits));
    n.network_address.bytes[i] &= mask;
  }
  return n;
}

IpAddress IpNetwork::netmask() const {
  IpAddress m;
  m.family = network_address.family;
  int total = network_address.max_prefixlen() / 8;
  for (int i = 0; i < total; ++i) {
    int bits = std::clamp(prefixlen - 8 * i, 0, 8);
    m.bytes[i] = bits == 0 ? 0 : static_cast<uint8_t>(0xff << (8 - bits));
  }
  return m;
}

IpAddress IpNetwork::broadcast_address() const {
  IpAddress b = network_address;
  IpAddress m = netmask();
  int total = network_address.max_prefixlen() / 8;
  for (int i = 0; i < total; ++i) b.bytes[i] |= static_cast<uint8_t>(~m.bytes[i]);
  return b;
}

std::string IpNetwork::compressed() const {
  return fmt::format("{}/{}", network_address.compressed(), prefixlen);
}

std::optional<int> prefixlen_of_netmask(std::string_view netmask, int family) {
  auto slash = netmask.rfind('/');
  std::string_view last = slash == std::string_view::npos ? netmask : netmask.substr(slash + 1);
  int max = family == kFamilyInet ? 32 : 128;
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    if (last.size() > 3) return std::nullopt;
    int n = std::stoi(std::string(last));
    if (n > max) return std::nullopt;
    return n;
  }
  auto mask = IpAddress::parse(last);
  if (!mask || mask->family != family) return std::nullopt;
  int n = 0;
  bool zero_seen = false;
  for (int i = 0; i < max / 8; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool set = mask->bytes[i] >> bit & 1;
      if (set && zero_seen) return std::nullopt;
      if (set)
        ++n;
      else
        zero_seen = true;
    }
  }
  return n;
}

}  // namespace zorv
