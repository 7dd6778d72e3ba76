#include "system/internal/coerce.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "foundation/errors.h"

namespace zorv::system::internal {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool label_ok(const std::string& l, size_t max) {
  if (l.empty() || l.size() > max || !std::isalnum(static_cast<unsigned char>(l[0]))) return false;
  return std::all_of(l.begin(), l.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

bool tld_ok(const std::string& l) {
  return l.size() >= 2 && l.size() <= 16 && std::all_of(l.begin(), l.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '_';
         });
}

bool dotted_quad(const std::string& s) {
  auto parts = split(s, '.');
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), ::isdigit)) return false;
    if (std::stoi(p) > 255) return false;
  }
  return true;
}

}  // namespace

bool force_bool(const Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_string() && v.as_string().size() <= 5) {
    std::string t = lower(v.as_string());
    if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "false" || t == "no" || t == "off" || t == "0") return false;
  }
  return v.truthy();
}

int64_t force_int(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_int()) return v.as_int();
  if (v.is_float()) return static_cast<int64_t>(v.as_double());
  if (v.is_string() || v.is_bytes()) {
    std::string t = trim(v.is_string() ? v.as_string() : v.as_bytes());
    std::string digits;
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    bool ok = i < t.size();
    for (; i < t.size() && ok; ++i) {
      if (std::isdigit(static_cast<unsigned char>(t[i]))) {
        digits += t[i];
      } else if (t[i] == '_' && !digits.empty() && i + 1 < t.size() &&
                 std::isdigit(static_cast<unsigned char>(t[i + 1]))) {
        continue;
      } else {
        ok = false;
      }
    }
    if (ok && !digits.empty() && digits.size() < 19) {
      int64_t n = std::stoll(digits);
      return negative ? -n : n;
    }
    throw ValueError(fmt::format("Bad int value '{}': invalid literal for int() with base 10: {}",
                                 v.str(), v.repr()));
  }
  throw ValueError(fmt::format("Bad int value '{}': int() argument must be a string, a "
                               "bytes-like object or a real number, not '{}'",
                               v.str(), v.type_name()));
}

std::string force_hostname(const std::string& v) {
  std::string h = lower(v);
  bool ok = !h.empty() && std::isalnum(static_cast<unsigned char>(h[0])) &&
            std::all_of(h.begin(), h.end(), [](unsigned char c) {
              return (std::isalnum(c) && !std::isupper(c)) || c == '-';
            });
  if (!ok) throw ValueError(fmt::format("Bad hostname: '{}'", v));
  return h;
}

std::string force_fqdn(const std::string& v) {
  std::string f = lower(trim(v));
  if (!f.empty() && f.back() == '.') f.pop_back();
  auto labels = split(f, '.');
  bool ok = labels.size() >= 3 && label_ok(labels[0], 64) && tld_ok(labels.back());
  for (size_t i = 1; ok && i + 1 < labels.size(); ++i) ok = label_ok(labels[i], 63);
  if (!ok) throw ValueError(fmt::format("Bad fqdn: '{}'", v));
  return f;
}

std::string force_domain(const std::string& v) {
  std::string d = lower(v);
  std::string body = !d.empty() && d.back() == '.' ? d.substr(0, d.size() - 1) : d;
  auto labels = split(body, '.');
  bool ok = labels.size() >= 2 && tld_ok(labels.back());
  for (size_t i = 0; ok && i + 1 < labels.size(); ++i) ok = label_ok(labels[i], 63);
  if (!ok) throw ValueError(fmt::format("Bad domain: '{}'", v));
  return d;
}

std::string force_netmask(const std::string& v) {
  std::string m = lower(v);
  if (!dotted_quad(m)) throw ValueError(fmt::format("Invalid netmask: '{}'", v));
  return m;
}

std::string force_ipv4(const std::string& v) {
  in_addr addr;
  std::string t = trim(v);
  if (::inet_pton(AF_INET, t.c_str(), &addr) != 1)
    throw ValueError(fmt::format("Invalid ipv4 address: '{}'", v));
  char out[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &addr, out, sizeof out);
  return out;
}

std::string force_hardware_id(const std::string& v, const char* what) {
  std::string u = v;
  std::transform(u.begin(), u.end(), u.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (u.size() < 4 || !std::all_of(u.begin(), u.end(), ::isxdigit))
    throw ValueError(fmt::format("Bad hardware {} id '{}'", what, v));
  return u;
}

std::string force_hardware_address(const std::string& v) {
  if (v.empty()) return v;
  std::string hex;
  for (char c : lower(v)) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += c;
    else if (c != ':' && c != '-' && c != '.')
      throw ValueError(fmt::format("Invalid hardware address: {}", v));
  }
  if (hex.size() != 12) throw ValueError(fmt::format("Invalid hardware address: {}", v));
  std::string out;
  for (size_t i = 0; i < 12; i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return out;
}

}  // namespace zorv::system::internal
