#include "foundation/model/coerce.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <cmath>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/errors.h"

// Provisional coercion bodies: the model's own minimal versions of the
// foundation's coercion family, used until that family is linked in.
namespace zorv::model::coerce {
namespace {

class Pattern {
 public:
  explicit Pattern(const char* pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  bool match(const std::string& text) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md,
                         nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

std::string map_case(const std::string& s, bool upper) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      out += s[i++];
      continue;
    }
    cp = upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp);
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(cp, buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string lower_text(const Value& v) { return map_case(forceString(v).as_string(), false); }

Value checked(const std::string& prepared, const Pattern& p, const char* message) {
  if (!p.match(prepared)) throw ValueError(std::string(message) + quoted(prepared));
  return prepared;
}

}  // namespace

std::string strip(std::string_view text) {
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13) || (c >= 0x1c && c <= 0x1f); };
  size_t b = 0, e = text.size();
  while (b < e && is_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

Value forceString(const Value& v) {
  if (v.is_string()) return v;
  if (v.is_bytes() && utf8_valid(v.as_bytes())) return Value(v.as_bytes());
  return Value(v.str());
}
Value forceStringLower(const Value& v) { return lower_text(v); }
Value forceFilename(const Value& v) { return forceString(v); }
Value forceActionProgress(const Value& v) { return forceString(v); }

Value forceBool(const Value& v) {
  if (v.is_bool()) return v;
  if (v.is_string() && utf8_length(v.as_string()) <= 5) {
    std::string l = map_case(v.as_string(), false);
    if (l == "true" || l == "yes" || l == "on" || l == "1") return true;
    if (l == "false" || l == "no" || l == "off" || l == "0") return false;
  }
  return v.truthy();
}

Value forceInt(const Value& v) {
  if (v.is_int()) return v;
  if (v.is_bool()) return int64_t{v.as_bool() ? 1 : 0};
  if (v.is_float()) {
    double d = v.as_double();
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    throw ValueError("Bad int value " + v.repr() + ": cannot convert float");
  }
  if (v.is_string()) {
    std::string s = strip(v.as_string()), digits;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (s[i] >= '0' && s[i] <= '9') digits += s[i];
      else if (s[i] == '_' && !digits.empty() && i + 1 < s.size() && s[i + 1] != '_') continue;
      else { digits.clear(); break; }
    }
    if (!digits.empty() && digits.size() <= 18) {
      int64_t n = std::stoll(digits);
      return neg ? -n : n;
    }
    throw ValueError("Bad int value " + v.repr() +
                     ": invalid literal for int() with base 10: " + v.repr());
  }
  throw ValueError("Bad int value " + v.repr() + ": int() argument must be a string, a "
                   "bytes-like object or a real number, not '" + v.type_name() + "'");
}

Value forceUnsignedInt(const Value& v) {
  int64_t n = forceInt(v).as_int();
  return n < 0 ? -n : n;
}

Value forceFloat(const Value& v) {
  if (v.is_float()) return v;
  if (v.is_int() || v.is_bool()) return v.as_double();
  if (v.is_string()) {
    std::string s = strip(v.as_string());
    try {
      size_t pos = 0;
      double d = std::stod(s, &pos);
      if (pos == s.size()) return d;
    } catch (...) {
    }
  }
  throw ValueError("Bad float value " + v.repr() + ": could not convert string to float: " +
                   v.repr());
}

Value forceList(const Value& v) {
  if (v.is_list()) return Value(v.as_list());
  return Value(std::vector<Value>{v});
}

Value forceStringList(const Value& v) {
  std::vector<Value> out;
  const Value list_e = forceList(v);
  for (const Value& e : list_e.as_list()) out.push_back(forceString(e));
  return Value(std::move(out));
}

Value forceBoolList(const Value& v) {
  std::vector<Value> out;
  const Value list_e = forceList(v);
  for (const Value& e : list_e.as_list()) out.push_back(forceBool(e));
  return Value(std::move(out));
}

Value forceProductIdList(const Value& v) {
  std::vector<Value> out;
  const Value list_e = forceList(v);
  for (const Value& e : list_e.as_list()) out.push_back(forceProductId(e));
  return Value(std::move(out));
}

Value forceUUIDString(const Value& v) {
  std::string s = lower_text(v), hex;
  for (const char* p : {"urn:", "uuid:"})
    if (s.rfind(p, 0) == 0) s = s.substr(std::string(p).size());
  for (char c : s)
    if (c != '{' && c != '}' && c != '-') hex += c;
  bool ok = hex.size() == 32 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!ok) throw ValueError("badly formed hexadecimal UUID string");
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

Value forceObjectId(const Value& v) {
  static const Pattern p("^[a-z0-9][a-z0-9\\-_. ]*$");
  return checked(strip(lower_text(v)), p, "Bad object id: ");
}
Value forceGroupId(const Value& v) { return forceObjectId(v); }
Value forceUserId(const Value& v) {
  static const Pattern p("^[a-z0-9\\-_\\.@\\\\]{1,64}$");
  std::string s = lower_text(v);
  if (!p.match(s)) throw ValueError("Bad username: " + py_repr_string(s));
  return s;
}

Value forceHostId(const Value& v) {
  static const Pattern p(
      "^[a-z0-9][a-z0-9\\-]{0,63}\\.((\\w+\\-+)|(\\w+\\.))*\\w{1,63}\\.\\w{2,16}\\.?\\z");
  std::string s = lower_text(v);
  checked(s, p, "Bad fqdn: ");
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

Value forceHardwareAddress(const Value& v) {
  static const Pattern p(
      "^([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-]?([0-9a-f]{2})[:-"
      "]?([0-9a-f]{2})$");
  std::string s = lower_text(v);
  if (s.empty()) return s;
  if (!p.match(s)) throw ValueError("Invalid hardware address: " + s);
  std::string hex, out;
  for (char c : s)
    if (c != ':' && c != '-') hex += c;
  for (size_t i = 0; i < 12; i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return out;
}

Value forceIPAddress(const Value& v) {
  if (!v.is_string()) throw ValueError("Invalid ip address: " + quoted(v.str()));
  const std::string& s = v.as_string();
  int parts = 0;
  size_t i = 0;
  while (i <= s.size() && parts < 5) {
    size_t j = s.find('.', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0') || std::stoi(part) > 255)
      throw ValueError(quoted(s) + " does not appear to be an IPv4 or IPv6 address");
    ++parts;
    i = j + 1;
  }
  if (parts != 4) throw ValueError(quoted(s) + " does not appear to be an IPv4 or IPv6 address");
  return s;
}

Value forceNetworkAddress(const Value& v) {
  if (!v.is_string()) throw ValueError("Invalid network address: " + quoted(v.str()));
  std::string s = v.as_string();
  auto slash = s.find('/');
  if (slash == std::string::npos) throw ValueError(quoted(s) + " does not appear to be a network");
  std::string addr = s.substr(0, slash);
  forceIPAddress(Value(addr));
  int bits = std::stoi(s.substr(slash + 1));
  uint32_t a = 0;
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    size_t j = addr.find('.', i);
    a = (a << 8) | static_cast<uint32_t>(std::stoi(addr.substr(i, j - i)));
    i = j + 1;
  }
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  if (a & ~mask) throw ValueError(s + " has host bits set");
  return s;
}

Value forceZorvTimestamp(const Value& v) {
  static const Pattern full(
      "^(\\d{4})-?(\\d{2})-?(\\d{2})\\s?(\\d{2}):?(\\d{2}):?(\\d{2})\\.?\\d*$");
  static const Pattern date("^(\\d{4})-?(\\d{2})-?(\\d{2})$");
  if (v.is_null()) return "0000-00-00 00:00:00";
  std::string s = forceString(v).as_string(), digits;
  bool is_full = full.match(s);
  if (!is_full && !date.match(s)) throw ValueError("Bad zorv timestamp: " + s);
  for (char c : s) {
    if (c == '.') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  if (!is_full) digits += "000000";
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
         digits.substr(8, 2) + ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2);
}

Value forceZorvHostKey(const Value& v) {
  static const Pattern p("^[0-9a-f]{32}$");
  std::string s = lower_text(v);
  if (!p.match(s)) throw ValueError("Bad zorv host key");
  return s;
}

Value forceUrl(const Value& v) {
  static const Pattern p("^[a-z0-9]+:\\/\\/[/a-zA-Z0-9@:%._\\+~#?&=\\[\\]]+");
  return checked(forceString(v).as_string(), p, "Bad url: ");
}

Value forceGroupType(const Value& v) {
  std::string s = lower_text(v);
  if (s == "hostgroup") return "HostGroup";
  if (s == "productgroup") return "ProductGroup";
  throw ValueError("Unknown group type: " + quoted(forceString(v).as_string()));
}

Value forceConfigId(const Value& v) {
  static const Pattern p("^\\S+$");
  return checked(lower_text(v), p, "Bad config id: ");
}
Value forceProductPropertyId(const Value& v) {
  static const Pattern p("^\\S+$");
  return checked(lower_text(v), p, "Bad product property id: ");
}
Value forceProductId(const Value& v) {
  static const Pattern p("^[a-z0-9\\-_\\.]{1,128}$");
  return checked(forceObjectId(v).as_string(), p, "Bad product id: ");
}
Value forceProductVersion(const Value& v) {
  static const Pattern p("^[a-zA-Z0-9.]{1,32}$");
  return checked(forceString(v).as_string(), p, "Bad product version: ");
}
Value forcePackageVersion(const Value& v) {
  static const Pattern p("^[a-zA-Z0-9.]{1,16}$");
  return checked(forceString(v).as_string(), p, "Bad package version: ");
}
Value forceProductPriority(const Value& v) {
  int64_t n = forceInt(v).as_int();
  return n < -100 ? -100 : (n > 100 ? 100 : n);
}

namespace {
Value enumerated(const Value& v, std::initializer_list<const char*> accepted, const char* message) {
  std::string s = lower_text(v);
  for (const char* a : accepted)
    if (s == a) return s;
  throw ValueError(message + quoted(s));
}
}  // namespace

Value forceActionRequest(const Value& v) {
  Value r = enumerated(v, {"", "setup", "uninstall", "update", "always", "once", "custom", "none",
                           "undefined"},
                       "Bad action request: ");
  return r.as_string() == "undefined" ? Value() : r;
}
Value forceInstallationStatus(const Value& v) {
  return enumerated(v, {"", "installed", "not_installed", "unknown"}, "Bad installation status: ");
}
Value forceActionResult(const Value& v) {
  Value r = enumerated(v, {"", "failed", "successful", "none"}, "Bad action result: ");
  return r.as_string().empty() ? Value() : r;
}
Value forceRequirementType(const Value& v) {
  Value r = enumerated(v, {"", "before", "after"}, "Bad requirement type: ");
  return r.as_string().empty() ? Value() : r;
}
Value forceProductTargetConfiguration(const Value& v) {
  return enumerated(v, {"", "installed", "always", "forbidden", "undefined"},
                    "Bad product target configuration: ");
}
Value forceProductType(const Value& v) {
  std::string s = lower_text(v);
  if (s == "localboot" || s == "localbootproduct") return "LocalbootProduct";
  if (s == "netboot" || s == "netbootproduct") return "NetbootProduct";
  throw ValueError("Unknown product type: " + quoted(forceString(v).as_string()));
}

namespace {
Value license_id(const Value& v, const char* message) {
  static const Pattern p("^[a-z0-9][a-z0-9\\-_. :]*$");
  return checked(lower_text(v), p, message);
}
}  // namespace
Value forceLicenseContractId(const Value& v) { return license_id(v, "Bad license contract id: "); }
Value forceSoftwareLicenseId(const Value& v) { return license_id(v, "Bad software license id: "); }
Value forceLicensePoolId(const Value& v) { return license_id(v, "Bad license pool id: "); }

Value forceLanguageCode(const Value& v) {
  static const Pattern p("^([a-z]{2,3})[-_]?([a-z]{4})?[-_]?([a-z]{2})?$");
  std::string s = lower_text(v);
  if (!p.match(s)) throw ValueError("Bad language code: " + quoted(s));
  std::string out;
  std::string rest;
  size_t i = 0;
  while (i < s.size() && s[i] >= 'a' && s[i] <= 'z' && i < 3) out += s[i++];
  while (out.size() == 3 && false) break;
  for (; i < s.size(); ++i)
    if (s[i] != '-' && s[i] != '_') rest += s[i];
  if (rest.size() == 4 || rest.size() == 6) {
    out += "-" + std::string(1, static_cast<char>(rest[0] - 32)) + rest.substr(1, 3);
    rest = rest.substr(4);
  }
  if (rest.size() == 2) out += "-" + map_case(rest, true);
  return out;
}

Value forceArchitecture(const Value& v) {
  static const Pattern p("^(x86|x64|arm64|all)$");
  return checked(lower_text(v), p, "Bad architecture: ");
}

Value forceAuditState(const Value& v) {
  int64_t n = forceInt(v).as_int();
  if (n != 0 && n != 1) throw ValueError("Bad audit state value: " + std::to_string(n));
  return n;
}

Value forceHardwareVendorId(const Value& v) {
  static const Pattern p("^[a-fA-F0-9]{4}$");
  std::string s = map_case(forceString(v).as_string(), true);
  if (!p.match(s)) throw ValueError("Bad hardware vendor id " + quoted(s));
  return s;
}
Value forceHardwareDeviceId(const Value& v) {
  static const Pattern p("^[a-fA-F0-9]{4}$");
  std::string s = map_case(forceString(v).as_string(), true);
  if (!p.match(s)) throw ValueError("Bad hardware device id " + quoted(s));
  return s;
}

}  // namespace zorv::model::coerce
