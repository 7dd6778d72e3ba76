// IPv4 and IPv6 addresses and networks as plain values, with the compressed
// and fully expanded text forms of the scripting language's ipaddress module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

constexpr int kFamilyInet = 2;    // AF_INET on Linux
constexpr int kFamilyInet6 = 10;  // AF_INET6 on Linux

struct IpAddress {
  int family = kFamilyInet;
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first four

  // Parses an IPv4 or IPv6 address (no zone). Nothing when it is none.
  static std::optional<IpAddress> parse(std::string_view text);
  std::string compressed() const;
  std::string exploded() const;
  int max_prefixlen() const { return family == kFamilyInet ? 32 : 128; }
  bool is_loopback() const;
  bool is_link_local() const;
  bool operator==(const IpAddress&) const = default;
};

struct IpNetwork {
  IpAddress network_address;
  int prefixlen = 0;

  // The network of `address` with `prefixlen` bits (host bits dropped).
  static IpNetwork of(const IpAddress& address, int prefixlen);
  IpAddress netmask() const;
  IpAddress broadcast_address() const;
  std::string compressed() const;  // "10.0.0.0/8"
  bool operator==(const IpNetwork&) const = default;
};

// The prefix length of a netmask in dotted or IPv6 form, or after a "/" (the
// last "/"-separated part is used). Nothing when it is no contiguous mask.
std::optional<int> prefixlen_of_netmask(std::string_view netmask, int family);

}  // namespace zorv
