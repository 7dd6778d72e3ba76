// IPv4 and IPv6 addresses and networks as plain values: one parser of their
// text forms (IPv6 with an optional zone, "fe80::1%eth0"), the RFC 5952 text
// form, containment, and prefix lengths from netmasks and back. Parsing and
// text forms are those of the scripting language's ipaddress module. Values
// only; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace zorv {

constexpr int kFamilyInet = 2;    // AF_INET on Linux
constexpr int kFamilyInet6 = 10;  // AF_INET6 on Linux

// Whether an IPv6 address text may carry a zone ("%eth0").
enum class Zone { kRefused, kAllowed };

struct IpAddress {
  int family = kFamilyInet;
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
  std::string zone;                 // IPv6 only; empty when none

  // Dotted decimal (four numbers 0-255, no leading zeros) or RFC 4291 IPv6
  // text (an IPv4 tail allowed), nothing around it; a zone after "%" when
  // `zone` allows it (not empty, no "%" and no control characters).
  // Nothing when the text is none of these.
  static std::optional<IpAddress> parse(std::string_view text, Zone zone = Zone::kRefused);
  // The address of an AF_INET or AF_INET6 socket address (no zone); nothing
  // for null or another family.
  static std::optional<IpAddress> of_sockaddr(const sockaddr* sa);

  // IPv4 dotted decimal; IPv6 as RFC 5952 writes it (lower case, leading
  // zeros dropped, the longest run of two or more zero groups as "::", the
  // first on a tie; an IPv4-mapped address in hex groups too), then "%zone".
  std::string compressed() const;
  // Every IPv6 group as four digits, then "%zone"; IPv4 as compressed().
  std::string exploded() const;
  int max_prefixlen() const { return family == kFamilyInet ? 32 : 128; }
  bool is_loopback() const;
  bool is_link_local() const;
  // The IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
  std::optional<IpAddress> ipv4_mapped() const;
  bool operator==(const IpAddress&) const = default;
};

struct IpNetwork {
  IpAddress network_address;
  int prefixlen = 0;

  // The network of `address` with `prefixlen` bits (host bits dropped).
  static IpNetwork of(const IpAddress& address, int prefixlen);
  IpAddress netmask() const;
  IpAddress broadcast_address() const;
  // Same family and the same first `prefixlen` bits; zones do not count.
  bool contains(const IpAddress& address) const;
  std::string compressed() const;  // "10.0.0.0/8", "fe80::%eth0/64"
  bool operator==(const IpNetwork&) const = default;
};

// The scripting language's ipaddress.ip_address(text): zones allowed. Throws
// ValueError "'<text>' does not appear to be an IPv4 or IPv6 address".
IpAddress ip_address(std::string_view text);
// The scripting language's ipaddress.ip_network(text) (strict): an address,
// optionally "/" and a prefix length (digits), for IPv4 also a netmask
// ("255.0.0.0") or host mask ("0.255.255.255"). Throws ValueError
// "'<text>' does not appear to be an IPv4 or IPv6 network", or
// "<network>/<prefix> has host bits set".
IpNetwork ip_network(std::string_view text);

// The netmask of `prefixlen` bits in `family`: 24 is 255.255.255.0.
IpAddress netmask_of_prefixlen(int family, int prefixlen);
// The prefix length of a contiguous mask (ones, then zeros), if it is one.
std::optional<int> prefixlen_of_mask(const IpAddress& mask);
// The prefix length of a netmask in dotted or IPv6 form, or of one to three
// digits, alone or after a "/" (the last "/"-separated part is used; the
// form network interfaces and configuration files give). Nothing when it is
// no contiguous mask of `family`.
std::optional<int> prefixlen_of_netmask(std::string_view netmask, int family);

}  // namespace zorv
