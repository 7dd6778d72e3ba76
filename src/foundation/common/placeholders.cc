#include "foundation/common/placeholders.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "foundation/errors.h"

namespace zorv::common {

std::string replace_placeholders(std::string_view input_string, const Map& placeholders) {
  std::string text(input_string);
  for (const auto& [placeholder, replacement] : placeholders) {
    if (placeholder.empty()) continue;
    std::string with = replacement.str();
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(placeholder, pos)) != std::string::npos;
         pos = hit + placeholder.size()) {
      out.append(text, pos, hit - pos);
      out += with;
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

namespace {

struct Address {
  int family = 0;  // 4 or 6
  std::array<unsigned char, 16> bytes{};
  int bits() const { return family == 4 ? 32 : 128; }
};

bool parse_address(std::string_view text, Address& out) {
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) {
    out.family = 4;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) {
    out.family = 6;
    return true;
  }
  return false;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address.
void reduce_mapped(Address& a) {
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (a.family == 6 && std::memcmp(a.bytes.data(), kPrefix, 12) == 0) {
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::memset(a.bytes.data() + 4, 0, 12);
    a.family = 4;
  }
}

bool bit(const Address& a, int i) { return (a.bytes[i / 8] >> (7 - i % 8)) & 1; }

// The length after the slash: a number, or for IPv4 a netmask
// (255.255.0.0) or host mask (0.0.255.255) as the scripting language's
// ipaddress module accepts them.
std::optional<int> prefix_length(std::string_view p, int family) {
  int max = family == 4 ? 32 : 128;
  bool digits = !p.empty() && p.size() <= 3;
  for (char c : p) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    int n = std::stoi(std::string(p));
    return n <= max ? std::optional<int>(n) : std::nullopt;
  }
  Address mask;
  if (family != 4 || !parse_address(p, mask) || mask.family != 4) return std::nullopt;
  // Count leading ones (netmask) or leading zeros (host mask); the rest must
  // be the other bit throughout.
  for (bool lead : {true, false}) {
    int n = 0;
    while (n < 32 && bit(mask, n) == lead) ++n;
    bool rest_ok = true;
    for (int i = n; i < 32; ++i) rest_ok = rest_ok && bit(mask, i) != lead;
    if (rest_ok) return lead ? n : 32 - n;
  }
  return std::nullopt;
}

}  // namespace

bool ip_address_in_network(std::string_view address, std::string_view network) {
  Address addr;
  if (!parse_address(address, addr))
    throw ValueError(py_repr_string(address) + " does not appear to be an IPv4 or IPv6 address");
  reduce_mapped(addr);

  size_t slash = network.find('/');
  Address net;
  if (!parse_address(network.substr(0, slash), net))
    throw ValueError(py_repr_string(network) + " does not appear to be an IPv4 or IPv6 network");
  int prefix = net.bits();
  if (slash != std::string_view::npos) {
    std::string_view p = network.substr(slash + 1);
    std::optional<int> parsed = prefix_length(p, net.family);
    if (!parsed)
      throw ValueError(py_repr_string(network) + " does not appear to be an IPv4 or IPv6 network");
    prefix = *parsed;
  }
  for (int i = prefix; i < net.bits(); ++i)
    if (bit(net, i)) throw ValueError(std::string(network) + " has host bits set");
  if (addr.family != net.family) return false;
  for (int i = 0; i < prefix; ++i)
    if (bit(addr, i) != bit(net, i)) return false;
  return true;
}

}  // namespace zorv::common
