#include "foundation/common/placeholders.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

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
    bool digits = !p.empty() && p.size() <= 3;
    for (char c : p) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoi(std::string(p)) > net.bits())
      throw ValueError(py_repr_string(network) + " does not appear to be an IPv4 or IPv6 network");
    prefix = std::stoi(std::string(p));
  }
  for (int i = prefix; i < net.bits(); ++i)
    if (bit(net, i)) throw ValueError(std::string(network) + " has host bits set");
  if (addr.family != net.family) return false;
  for (int i = 0; i < prefix; ++i)
    if (bit(addr, i) != bit(net, i)) return false;
  return true;
}

}  // namespace zorv::common
