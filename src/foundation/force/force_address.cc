// IP addresses and networks in their text forms: IPv4 dotted decimal without
// leading zeros, IPv6 as RFC 4291 reads it and RFC 5952 writes it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv {

namespace {

struct Address {
  bool v6 = false;
  uint32_t v4 = 0;
  std::array<uint16_t, 8> groups{};
  std::string zone;  // IPv6 only; empty when none
};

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
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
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
  for (char c : zone)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<std::array<uint16_t, 8>> parse_v6_groups(std::string_view s) {
  std::vector<std::string> parts;
  for (auto p : split(s, ':')) parts.emplace_back(p);
  if (parts.size() < 3) return std::nullopt;
  if (parts.back().find('.') != std::string::npos) {
    auto v4 = parse_v4(parts.back());
    if (!v4) return std::nullopt;
    parts.pop_back();
    char hi[8], lo[8];
    std::snprintf(hi, sizeof hi, "%x", *v4 >> 16);
    std::snprintf(lo, sizeof lo, "%x", *v4 & 0xFFFF);
    parts.emplace_back(hi);
    parts.emplace_back(lo);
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

std::optional<Address> parse_address(std::string_view text) {
  Address a;
  if (auto v4 = parse_v4(text)) {
    a.v4 = *v4;
    return a;
  }
  std::string_view body = text;
  if (size_t pct = text.find('%'); pct != std::string_view::npos) {
    a.zone = std::string(text.substr(pct + 1));
    if (!zone_ok(a.zone)) return std::nullopt;
    body = text.substr(0, pct);
  }
  auto groups = parse_v6_groups(body);
  if (!groups) return std::nullopt;
  a.v6 = true;
  a.groups = *groups;
  return a;
}

std::string v4_text(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
         std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
}

// RFC 5952: lower-case groups without leading zeros, the longest run of two
// or more zero groups (the first on a tie) written as "::".
std::string v6_text(const std::array<uint16_t, 8>& g) {
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buffer[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buffer, sizeof buffer, "%x", g[static_cast<size_t>(i)]);
    out += buffer;
  }
  return out;
}

std::string address_text(const Address& a) {
  if (!a.v6) return v4_text(a.v4);
  return v6_text(a.groups) + (a.zone.empty() ? "" : "%" + a.zone);
}

bool is_mapped(const Address& a) {
  for (size_t i = 0; i < 5; ++i)
    if (a.groups[i] != 0) return false;
  return a.groups[5] == 0xFFFF;
}

// The prefix length of a contiguous mask (ones, then zeros), if it is one.
std::optional<int> prefix_of_mask(uint32_t mask) {
  int zeros = 0;
  while (zeros < 32 && !(mask >> zeros & 1)) ++zeros;
  int len = 32 - zeros;
  uint64_t ones = (uint64_t{1} << len) - 1;
  if (zeros < 32 && (mask >> zeros) != ones) return std::nullopt;
  return len;
}

std::optional<int> prefix_length(std::string_view text, int max) {
  if (!is_ascii_digits(text)) return std::nullopt;
  int v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// A prefix length, or for IPv4 a netmask or a host mask.
std::optional<int> v4_prefix(std::string_view text) {
  if (auto p = prefix_length(text, 32)) return p;
  auto mask = parse_v4(text);
  if (!mask) return std::nullopt;
  if (auto p = prefix_of_mask(*mask)) return p;
  return prefix_of_mask(~*mask);
}

[[noreturn]] void refuse_reader(std::string_view text, std::string_view what) {
  throw ValueError(py_repr_string(text) + " does not appear to be an IPv4 or IPv6 " +
                   std::string(what));
}

}  // namespace

std::string forceIPAddress(const Value& value) {
  if (!value.is_string()) throw ValueError("Invalid ip address: '" + forceString(value) + "'");
  const std::string& text = value.as_string();
  auto a = parse_address(text);
  if (!a) refuse_reader(text, "address");
  if (a->v6 && is_mapped(*a))
    return v4_text(static_cast<uint32_t>(a->groups[6]) << 16 | a->groups[7]);
  return address_text(*a);
}

std::string forceIpAddress(const Value& value) { return forceIPAddress(value); }

std::string forceNetworkAddress(const Value& value) {
  if (!value.is_string()) throw ValueError("Invalid network address: '" + forceString(value) + "'");
  const std::string& text = value.as_string();
  auto parts = split(text, '/');
  if (parts.size() > 2) refuse_reader(text, "network");
  auto a = parse_address(parts[0]);
  if (!a) refuse_reader(text, "network");
  int max = a->v6 ? 128 : 32;
  std::optional<int> prefix = max;
  if (parts.size() == 2) prefix = a->v6 ? prefix_length(parts[1], 128) : v4_prefix(parts[1]);
  if (!prefix) refuse_reader(text, "network");
  // Host bits beyond the prefix are not allowed.
  bool host_bits = false;
  if (a->v6) {
    for (int bit = *prefix; bit < 128; ++bit)
      host_bits |= (a->groups[static_cast<size_t>(bit / 16)] >> (15 - bit % 16) & 1) != 0;
  } else {
    host_bits = (a->v4 & ((uint64_t{1} << (32 - *prefix)) - 1)) != 0;
  }
  std::string result = address_text(*a) + "/" + std::to_string(*prefix);
  if (host_bits) throw ValueError(result + " has host bits set");
  return result;
}

}  // namespace zorv
