// Coercion of basic values: texts, booleans, numbers, maps, lists, times and
// UUIDs, following the scripting language's own conversions.
#include "foundation/force/force.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "foundation/errors.h"
#include "foundation/force/force_internal.h"
#include "foundation/text/unicode.h"
#include "foundation/text/utf8.h"

namespace zorv {

namespace {

using internal::map_list;

constexpr std::string_view kOutOfRange = "integer out of range (64 bits at most)";

// Python's repr of a text or byte string, cut like Python's "%.200R".
std::string quoted(const Value& v) {
  std::string r = v.is_bytes() ? py_repr_bytes(v.as_bytes()) : py_repr_string(v.as_string());
  return r.size() > 200 ? utf8_prefix(r, 200) : r;
}

// The number text as Python's readers see it after stripping white space.
std::string number_text(const Value& v) {
  if (v.is_string()) {
    std::string t = to_ascii_number_text(v.as_string());
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  }
  // Byte strings: ASCII white space only, anything else is no digit.
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::string t = v.as_bytes();
  for (char& c : t)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  size_t b = t.find_first_not_of(kSpace), e = t.find_last_not_of(kSpace);
  return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An underscore may stand only between two digits.
bool underscores_ok(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '_' && (i == 0 || i + 1 == t.size() || !is_digit(t[i - 1]) || !is_digit(t[i + 1])))
      return false;
  return true;
}

[[noreturn]] void refuse_int(const Value& var, std::string_view reason) {
  throw ValueError("Bad int value '" + forceString(var) + "': " + std::string(reason));
}

int64_t int_from_text(const Value& var) {
  std::string t = number_text(var);
  std::string invalid = "invalid literal for int() with base 10: " + quoted(var);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string_view digits = std::string_view(t).substr(i);
  if (digits.empty() || !is_digit(digits.front()) || !underscores_ok(digits))
    refuse_int(var, invalid);
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : digits) {
    if (c == '_') continue;
    if (!is_digit(c)) refuse_int(var, invalid);
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (limit - d) / 10) refuse_int(var, kOutOfRange);
    value = value * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

double float_from_text(const Value& var) {
  std::string t = number_text(var);
  auto refuse = [&]() -> double {
    throw ValueError("Bad float value '" + forceString(var) +
                     "': could not convert string to float: " + quoted(var));
  };
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string body = t.substr(i);
  std::string lower = unicode_lower(body);
  double sign = negative ? -1.0 : 1.0;
  if (lower == "inf" || lower == "infinity") return sign * std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.') || !underscores_ok(body))
    return refuse();
  std::string plain;
  for (char c : body) {
    if (c == '_') continue;
    if (!is_digit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return refuse();
    plain.push_back(c);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (end != plain.data() + plain.size()) return refuse();
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as Python reads them.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    value = strtod_l(plain.c_str(), nullptr, c_locale);
  } else if (ec != std::errc()) {
    return refuse();
  }
  return sign * value;
}

bool is_sequence(const Value& v) { return v.is_list(); }

// Values that an ordered set can hold with Python's equality: null, numbers
// other than NaN, texts and byte strings.
bool is_plain_key(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::String:
    case Value::Kind::Bytes:
      return true;
    case Value::Kind::Float:
      return !std::isnan(v.as_double());
    default:
      return false;
  }
}

}  // namespace

// ---- Texts -------------------------------------------------------------------

std::string forceString(const Value& var) {
  if (var.is_string()) return var.as_string();
  if (var.is_bytes() && utf8_valid(var.as_bytes())) return var.as_bytes();
  return var.str();
}

std::string forceUnicode(const Value& var) { return forceString(var); }
std::string forceStringLower(const Value& var) {
  // A text needs no copy of its own before lowering.
  if (var.is_string()) return unicode_lower(var.as_string());
  return unicode_lower(forceString(var));
}
std::string forceUnicodeLower(const Value& var) { return forceStringLower(var); }
std::string forceStringUpper(const Value& var) {
  if (var.is_string()) return unicode_upper(var.as_string());
  return unicode_upper(forceString(var));
}
std::string forceUnicodeUpper(const Value& var) { return forceStringUpper(var); }

// ---- Booleans and numbers ----------------------------------------------------

bool forceBool(const Value& var) {
  if (var.is_bool()) return var.as_bool();
  if (var.is_string() && utf8_length(var.as_string()) <= 5) {
    std::string low = unicode_lower(var.as_string());
    if (low == "true" || low == "yes" || low == "on" || low == "1") return true;
    if (low == "false" || low == "no" || low == "off" || low == "0") return false;
  }
  return var.truthy();
}

int64_t forceInt(const Value& var) {
  switch (var.kind()) {
    case Value::Kind::Bool:
      return var.as_bool() ? 1 : 0;
    case Value::Kind::Int:
      return var.as_int();
    case Value::Kind::Float: {
      double d = var.as_double();
      if (std::isnan(d)) refuse_int(var, "cannot convert float NaN to integer");
      if (std::isinf(d)) refuse_int(var, "cannot convert float infinity to integer");
      double t = std::trunc(d);
      if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) refuse_int(var, kOutOfRange);
      return static_cast<int64_t>(t);
    }
    case Value::Kind::String:
    case Value::Kind::Bytes:
      return int_from_text(var);
    default:
      refuse_int(var,
                 "int() argument must be a string, a bytes-like object or a real number, "
                 "not '" +
                     var.type_name() + "'");
  }
}

int64_t forceUnsignedInt(const Value& var) {
  int64_t v = forceInt(var);
  if (v == std::numeric_limits<int64_t>::min()) refuse_int(var, kOutOfRange);
  return v < 0 ? -v : v;
}

int64_t forceOct(const Value& var) {
  if (var.is_int() || var.is_bool()) return forceInt(var);
  std::string text = forceString(var);
  auto refuse = [&](const std::string& err) -> int64_t {
    throw ValueError("Bad oct value " + text + ": " + err);
  };
  if (text.empty()) return refuse("invalid literal for int() with base 8: ''");
  int64_t value = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    const Utf8Step step = utf8_step(text, i);
    i += step.status == Utf8Status::kValid ? step.length : 1;
    int64_t digit = 0;
    try {
      digit = forceInt(Value(text.substr(start, i - start)));
    } catch (const ValueError& e) {
      return refuse(e.message());
    }
    if (digit > 7) return refuse(std::to_string(digit) + " is too big");
    if (digit < 0) return refuse("invalid digit " + std::to_string(digit));
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 8)
      return refuse(std::string(kOutOfRange));
    value = value * 8 + digit;
  }
  return value;
}

double forceFloat(const Value& var) {
  switch (var.kind()) {
    case Value::Kind::Float:
      return var.as_double();
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return var.as_double();
    case Value::Kind::String:
    case Value::Kind::Bytes:
      return float_from_text(var);
    default:
      throw ValueError("Bad float value '" + forceString(var) +
                       "': float() argument must be a string or a real number, not '" +
                       var.type_name() + "'");
  }
}

// ---- Maps and times ----------------------------------------------------------

Value forceDict(const Value& var) {
  if (var.is_null()) return Value(Map());
  if (var.is_map()) return var;
  throw ValueError("Not a dict '" + forceString(var) + "'");
}

std::tm forceTime(const Value& var) {
  auto refuse = [&]() -> std::tm { throw ValueError("Not a time " + forceString(var)); };
  std::time_t seconds = 0;
  if (var.is_datetime()) {
    const DateTime& t = var.as_datetime();
    std::tm fields{};
    fields.tm_year = t.year - 1900;
    fields.tm_mon = t.month - 1;
    fields.tm_mday = t.day;
    fields.tm_hour = t.hour;
    fields.tm_min = t.minute;
    fields.tm_sec = t.second;
    fields.tm_isdst = -1;
    errno = 0;
    seconds = std::mktime(&fields);
    // -1 is also the second before the epoch; only an overflow sets errno.
    if (seconds == static_cast<std::time_t>(-1) && errno != 0) return refuse();
  } else if (var.is_int() || var.is_bool()) {
    seconds = static_cast<std::time_t>(forceInt(var));
  } else if (var.is_float()) {
    double d = std::floor(var.as_double());
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return refuse();
    seconds = static_cast<std::time_t>(d);
  } else {
    return refuse();
  }
  std::tm out{};
  if (!localtime_r(&seconds, &out)) return refuse();
  return out;
}

// ---- UUIDs -------------------------------------------------------------------

std::string Uuid::str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

Uuid forceUUID(const Value& var) {
  std::string text = forceString(var);
  for (std::string_view word : {std::string_view("urn:"), std::string_view("uuid:")}) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at))
      text.erase(at, word.size());
  }
  size_t b = text.find_first_not_of("{}"), e = text.find_last_not_of("{}");
  text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) throw ValueError("badly formed hexadecimal UUID string");
  Uuid uuid;
  for (size_t i = 0; i < 32; ++i) {
    char c = hex[i];
    int d = is_digit(c)              ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) throw ValueError("badly formed hexadecimal UUID string");
    uuid.bytes[i / 2] = static_cast<uint8_t>(uuid.bytes[i / 2] << 4 | d);
  }
  return uuid;
}

std::string forceUUIDString(const Value& var) { return forceUUID(var).str(); }

// ---- Lists -------------------------------------------------------------------

Value forceList(const Value& var) {
  if (is_sequence(var)) return Value(std::vector<Value>(var.as_list()), ListKind::List);
  return Value(std::vector<Value>{var}, ListKind::List);
}

Value forceUniqueList(const Value& list) {
  if (!list.is_list()) throw TypeError("'" + list.type_name() + "' object is not a list");
  std::vector<Value> out;
  std::set<Value, decltype(&Value::sort_less)> seen(&Value::sort_less);
  for (const Value& item : list.as_list()) {
    if (is_plain_key(item)) {
      if (!seen.insert(item).second) continue;
    } else {
      bool found = false;
      for (const Value& kept : out) found = found || kept == item;
      if (found) continue;
    }
    out.push_back(item);
  }
  return Value(std::move(out), ListKind::List);
}

Value forceStringList(const Value& var) { return map_list(var, forceString); }
Value forceUnicodeList(const Value& var) { return forceStringList(var); }
Value forceUnicodeLowerList(const Value& var) { return map_list(var, forceStringLower); }
Value forceBoolList(const Value& var) { return map_list(var, forceBool); }
Value forceIntList(const Value& var) { return map_list(var, forceInt); }
Value forceDictList(const Value& var) { return map_list(var, forceDict); }

}  // namespace zorv
