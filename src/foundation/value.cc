#include "foundation/value.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/text/utf8.h"

namespace zorv {

namespace {

ObjectHooks g_object_hooks;

[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
  throw TypeError(fmt::format("expected {}, got {}", wanted, v.type_name()));
}

// Decodes one code point at `i`; an invalid byte decodes as itself (one unit).
char32_t next_code_point(std::string_view s, size_t& i) {
  const Utf8Step step = utf8_step(s, i);
  if (step.status != Utf8Status::kValid) return static_cast<unsigned char>(s[i++]);
  i += step.length;
  return step.code_point;
}

// Python's str.isprintable() for one code point.
bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  if (cp < 0x20 || cp == 0x7f) return false;
  if (cp < 0x7f) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// -1, 0 or 1 comparing an integer with a (non-NaN) double exactly.
int compare_int_double(int64_t i, double d) {
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  double t = std::trunc(d);
  auto ti = static_cast<int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  if (d == t) return 0;
  return d > t ? -1 : 1;
}

// Numeric three-way compare of two number values; NaN gives `nan_result`.
int compare_numbers(const Value& a, const Value& b, int nan_result) {
  const bool af = a.is_float(), bf = b.is_float();
  if (!af && !bf) {
    int64_t x = a.is_bool() ? a.as_bool() : a.as_int();
    int64_t y = b.is_bool() ? b.as_bool() : b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (af && bf) {
    double x = a.as_double(), y = b.as_double();
    if (std::isnan(x) || std::isnan(y)) return nan_result;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (af) {
    double x = a.as_double();
    if (std::isnan(x)) return nan_result;
    return -compare_int_double(b.is_bool() ? b.as_bool() : b.as_int(), x);
  }
  double y = b.as_double();
  if (std::isnan(y)) return nan_result;
  return compare_int_double(a.is_bool() ? a.as_bool() : a.as_int(), y);
}

int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Microseconds since the epoch of the wall-clock fields, less the offset.
int64_t datetime_micros(const DateTime& t) {
  int64_t s = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
              t.second - t.utc_offset.value_or(0);
  return s * 1000000 + t.microsecond;
}

std::string offset_text(int offset) {
  char sign = offset < 0 ? '-' : '+';
  int a = std::abs(offset);
  std::string out = fmt::format("{}{:02}:{:02}", sign, a / 3600, a % 3600 / 60);
  if (a % 60) out += fmt::format(":{:02}", a % 60);
  return out;
}

std::string datetime_str(const DateTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.microsecond) out += fmt::format(".{:06}", t.microsecond);
  if (t.utc_offset) out += offset_text(*t.utc_offset);
  return out;
}

std::string datetime_repr(const DateTime& t) {
  std::string out =
      fmt::format("datetime.datetime({}, {}, {}, {}, {}", t.year, t.month, t.day, t.hour, t.minute);
  if (t.second || t.microsecond) out += fmt::format(", {}", t.second);
  if (t.microsecond) out += fmt::format(", {}", t.microsecond);
  if (t.utc_offset) {
    if (*t.utc_offset == 0)
      out += ", tzinfo=datetime.timezone.utc";
    else
      out +=
          fmt::format(", tzinfo=datetime.timezone(datetime.timedelta({}))",
                      *t.utc_offset < 0 ? fmt::format("days=-1, seconds={}", 86400 + *t.utc_offset)
                                        : fmt::format("seconds={}", *t.utc_offset));
  }
  return out + ")";
}

void append_repr(std::string& out, const Value& v, int depth);

void append_items(std::string& out, const std::vector<Value>& items, int depth) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    append_repr(out, items[i], depth + 1);
  }
}

void append_repr(std::string& out, const Value& v, int depth) {
  if (depth > kMaxValueDepth) throw ValueError("value nested too deeply");
  switch (v.kind()) {
    case Value::Kind::List: {
      const auto& items = v.as_list();
      switch (v.list_kind()) {
        case ListKind::List:
          out += '[';
          append_items(out, items, depth);
          out += ']';
          break;
        case ListKind::Tuple:
          out += '(';
          append_items(out, items, depth);
          if (items.size() == 1) out += ',';
          out += ')';
          break;
        case ListKind::Set:
          if (items.empty()) {
            out += "set()";
          } else {
            out += '{';
            append_items(out, items, depth);
            out += '}';
          }
          break;
      }
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += py_repr_string(k);
        out += ": ";
        append_repr(out, item, depth + 1);
      }
      out += '}';
      return;
    }
    default:
      out += v.repr();
  }
}

bool list_equal(const std::vector<Value>& a, const std::vector<Value>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

bool set_contains(const std::vector<Value>& s, const Value& v) {
  for (const auto& item : s)
    if (item == v) return true;
  return false;
}

bool set_subset(const std::vector<Value>& a, const std::vector<Value>& b) {
  for (const auto& item : a)
    if (!set_contains(b, item)) return false;
  return true;
}

int kind_rank(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
      return 1;
    case Value::Kind::String:
      return 2;
    case Value::Kind::Bytes:
      return 3;
    case Value::Kind::List:
      return 4 + static_cast<int>(v.list_kind());
    case Value::Kind::Map:
      return 7;
    case Value::Kind::Date:
      return 8;
    case Value::Kind::DateTime:
      return 9;
    case Value::Kind::Object:
      return 10;
  }
  return 11;
}

// Total three-way order behind sort_less.
int total_compare(const Value& a, const Value& b) {
  int ra = kind_rank(a), rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      bool an = a.is_float() && std::isnan(a.as_double());
      bool bn = b.is_float() && std::isnan(b.as_double());
      if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
      return compare_numbers(a, b, 0);
    }
    case 2:
      return a.as_string().compare(b.as_string()) < 0 ? -1
                                                      : (a.as_string() == b.as_string() ? 0 : 1);
    case 3:
      return a.as_bytes() < b.as_bytes() ? -1 : (a.as_bytes() == b.as_bytes() ? 0 : 1);
    case 4:
    case 5:
    case 6: {
      const auto &x = a.as_list(), &y = b.as_list();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (int c = total_compare(x[i], y[i])) return c;
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case 7: {
      const auto &x = a.as_map().entries(), &y = b.as_map().entries();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (int c = x[i].first.compare(y[i].first)) return c < 0 ? -1 : 1;
        if (int c = total_compare(x[i].second, y[i].second)) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case 8: {
      auto c = a.as_date() <=> b.as_date();
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 9: {
      const auto &x = a.as_datetime(), &y = b.as_datetime();
      if (x.utc_offset.has_value() != y.utc_offset.has_value()) return x.utc_offset ? 1 : -1;
      auto mx = datetime_micros(x), my = datetime_micros(y);
      return mx < my ? -1 : (mx > my ? 1 : 0);
    }
    default: {
      auto x = a.repr(), y = b.repr();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
}

}  // namespace

// ---- Map -------------------------------------------------------------------

Map::Map(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

bool Map::contains(std::string_view key) const { return find(key) != end(); }

Map::iterator Map::find(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) return it;
  return entries_.end();
}

Map::const_iterator Map::find(std::string_view key) const {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) return it;
  return entries_.end();
}

Value* Map::get(std::string_view key) {
  auto it = find(key);
  return it == end() ? nullptr : &it->second;
}

const Value* Map::get(std::string_view key) const {
  auto it = find(key);
  return it == end() ? nullptr : &it->second;
}

const Value& Map::at(std::string_view key) const {
  if (const Value* v = get(key)) return *v;
  throw KeyError(py_repr_string(key));
}

Value& Map::at(std::string_view key) {
  if (Value* v = get(key)) return *v;
  throw KeyError(py_repr_string(key));
}

Value& Map::operator[](std::string_view key) {
  if (Value* v = get(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

Value& Map::set(std::string key, Value value) {
  if (Value* v = get(key)) {
    *v = std::move(value);
    return *v;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  auto it = find(key);
  if (it == end()) return false;
  entries_.erase(it);
  return true;
}

// ---- Value -----------------------------------------------------------------

Value::Value(ObjectPtr o) {
  if (o) v_ = std::move(o);
}

Value Value::set(std::initializer_list<Value> items) {
  std::vector<Value> unique;
  for (const auto& item : items)
    if (!set_contains(unique, item)) unique.push_back(item);
  return Value(std::move(unique), ListKind::Set);
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::Null:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::String:
      return "str";
    case Kind::Bytes:
      return "bytes";
    case Kind::List:
      switch (list_kind()) {
        case ListKind::List:
          return "list";
        case ListKind::Tuple:
          return "tuple";
        case ListKind::Set:
          return "set";
      }
      return "list";
    case Kind::Map:
      return "dict";
    case Kind::Date:
      return "datetime.date";
    case Kind::DateTime:
      return "datetime.datetime";
    case Kind::Object:
      return g_object_hooks.type_name ? g_object_hooks.type_name(*as_object()) : "object";
  }
  return "object";
}

bool Value::as_bool() const {
  if (auto p = std::get_if<bool>(&v_)) return *p;
  wrong_kind(*this, "bool");
}

int64_t Value::as_int() const {
  if (auto p = std::get_if<int64_t>(&v_)) return *p;
  if (auto p = std::get_if<bool>(&v_)) return *p;
  wrong_kind(*this, "int");
}

double Value::as_double() const {
  if (auto p = std::get_if<double>(&v_)) return *p;
  if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<bool>(&v_)) return *p;
  wrong_kind(*this, "float");
}

const std::string& Value::as_string() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrong_kind(*this, "str");
}

std::string& Value::as_string() {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  wrong_kind(*this, "str");
}

const std::string& Value::as_bytes() const {
  if (auto p = std::get_if<Bytes>(&v_)) return p->data;
  wrong_kind(*this, "bytes");
}

const std::vector<Value>& Value::as_list() const {
  if (auto p = std::get_if<ListData>(&v_)) return p->items;
  wrong_kind(*this, "list");
}

std::vector<Value>& Value::as_list() {
  if (auto p = std::get_if<ListData>(&v_)) return p->items;
  wrong_kind(*this, "list");
}

ListKind Value::list_kind() const {
  if (auto p = std::get_if<ListData>(&v_)) return p->kind;
  wrong_kind(*this, "list");
}

const Map& Value::as_map() const {
  if (auto p = std::get_if<zorv::Map>(&v_)) return *p;
  wrong_kind(*this, "dict");
}

Map& Value::as_map() {
  if (auto p = std::get_if<zorv::Map>(&v_)) return *p;
  wrong_kind(*this, "dict");
}

const Date& Value::as_date() const {
  if (auto p = std::get_if<zorv::Date>(&v_)) return *p;
  wrong_kind(*this, "date");
}

const DateTime& Value::as_datetime() const {
  if (auto p = std::get_if<detail::BoxedDateTime>(&v_)) return p->get();
  wrong_kind(*this, "datetime");
}

const ObjectPtr& Value::as_object() const {
  if (auto p = std::get_if<ObjectPtr>(&v_)) return *p;
  wrong_kind(*this, "object");
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null:
      return false;
    case Kind::Bool:
      return as_bool();
    case Kind::Int:
      return as_int() != 0;
    case Kind::Float:
      return as_double() != 0.0;
    case Kind::String:
      return !as_string().empty();
    case Kind::Bytes:
      return !as_bytes().empty();
    case Kind::List:
      return !as_list().empty();
    case Kind::Map:
      return !as_map().empty();
    default:
      return true;
  }
}

std::string Value::str() const {
  switch (kind()) {
    case Kind::String:
      return as_string();
    case Kind::Date: {
      const auto& d = as_date();
      return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    }
    case Kind::DateTime:
      return datetime_str(as_datetime());
    default:
      return repr();
  }
}

std::string Value::repr() const {
  switch (kind()) {
    case Kind::Null:
      return "None";
    case Kind::Bool:
      return as_bool() ? "True" : "False";
    case Kind::Int:
      return std::to_string(as_int());
    case Kind::Float:
      return py_repr_float(as_double());
    case Kind::String:
      return py_repr_string(as_string());
    case Kind::Bytes:
      return py_repr_bytes(as_bytes());
    case Kind::Date: {
      const auto& d = as_date();
      return fmt::format("datetime.date({}, {}, {})", d.year, d.month, d.day);
    }
    case Kind::DateTime:
      return datetime_repr(as_datetime());
    case Kind::Object:
      return g_object_hooks.repr ? g_object_hooks.repr(*as_object()) : "<object>";
    case Kind::List:
    case Kind::Map: {
      std::string out;
      append_repr(out, *this, 0);
      return out;
    }
  }
  return {};
}

bool operator==(const Value& a, const Value& b) {
  using K = Value::Kind;
  if (a.is_number() && b.is_number()) return compare_numbers(a, b, 2) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Null:
      return true;
    case K::String:
      return a.as_string() == b.as_string();
    case K::Bytes:
      return a.as_bytes() == b.as_bytes();
    case K::List:
      if (a.list_kind() != b.list_kind()) return false;
      if (a.list_kind() == ListKind::Set)
        return a.as_list().size() == b.as_list().size() && set_subset(a.as_list(), b.as_list());
      return list_equal(a.as_list(), b.as_list());
    case K::Map: {
      const auto &x = a.as_map(), &y = b.as_map();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        const Value* other = y.get(k);
        if (!other || !(v == *other)) return false;
      }
      return true;
    }
    case K::Date:
      return a.as_date() == b.as_date();
    case K::DateTime: {
      const auto &x = a.as_datetime(), &y = b.as_datetime();
      if (x.utc_offset.has_value() != y.utc_offset.has_value()) return false;
      return datetime_micros(x) == datetime_micros(y);
    }
    case K::Object:
      if (a.as_object() == b.as_object())
        return g_object_hooks.equals ? g_object_hooks.equals(*a.as_object(), *b.as_object()) : true;
      return g_object_hooks.equals && g_object_hooks.equals(*a.as_object(), *b.as_object());
    default:
      return false;
  }
}

bool Value::less(const Value& other) const {
  auto unsupported = [&]() -> bool {
    throw TypeError(fmt::format("'<' not supported between instances of '{}' and '{}'", type_name(),
                                other.type_name()));
  };
  if (is_number() && other.is_number()) return compare_numbers(*this, other, 0) < 0;
  if ((is_date() && other.is_datetime()) || (is_datetime() && other.is_date()))
    throw TypeError("can't compare datetime.datetime to datetime.date");
  if (kind() != other.kind()) return unsupported();
  switch (kind()) {
    case Kind::String:
      return as_string() < other.as_string();
    case Kind::Bytes:
      return as_bytes() < other.as_bytes();
    case Kind::List: {
      if (list_kind() != other.list_kind()) return unsupported();
      const auto &x = as_list(), &y = other.as_list();
      if (list_kind() == ListKind::Set) return x.size() < y.size() && set_subset(x, y);
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i] == y[i]) continue;
        return x[i].less(y[i]);
      }
      return x.size() < y.size();
    }
    case Kind::Date:
      return as_date() < other.as_date();
    case Kind::DateTime: {
      const auto &x = as_datetime(), &y = other.as_datetime();
      if (x.utc_offset.has_value() != y.utc_offset.has_value())
        throw TypeError("can't compare offset-naive and offset-aware datetimes");
      return datetime_micros(x) < datetime_micros(y);
    }
    default:
      return unsupported();
  }
}

bool Value::sort_less(const Value& a, const Value& b) { return total_compare(a, b) < 0; }

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = zorv::Map();
  return as_map()[key];
}

const Value* Value::get(std::string_view key) const {
  return is_map() ? as_map().get(key) : nullptr;
}

size_t Value::size() const {
  switch (kind()) {
    case Kind::List:
      return as_list().size();
    case Kind::Map:
      return as_map().size();
    case Kind::String:
      return utf8_length(as_string());
    case Kind::Bytes:
      return as_bytes().size();
    default:
      throw TypeError(fmt::format("object of type '{}' has no len()", type_name()));
  }
}

void set_object_hooks(const ObjectHooks& hooks) { g_object_hooks = hooks; }

// ---- text forms -------------------------------------------------------------

std::string py_repr_string(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_printable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x100) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += quote;
  return out;
}

std::string py_repr_bytes(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = "b";
  out += quote;
  for (unsigned char c : s) {
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string py_repr_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then Python's choice between fixed and
  // exponent notation (exponent when the decimal point falls below 1e-4 or
  // at or above 1e16).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);
  const int decpt = exp10 + 1;  // value = 0.digits * 10^decpt
  std::string out = negative ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(decpt));
      out += '.';
      out += digits.substr(static_cast<size_t>(decpt));
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{:02}", exp10 < 0 ? '-' : '+', std::abs(exp10));
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

std::string utf8_substr(std::string_view s, size_t start, size_t count) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < start) {
    next_code_point(s, i);
    ++n;
  }
  size_t begin = i;
  n = 0;
  while (i < s.size() && n < count) {
    next_code_point(s, i);
    ++n;
  }
  return std::string(s.substr(begin, i - begin));
}

std::string utf8_prefix(std::string_view s, size_t count) { return utf8_substr(s, 0, count); }

bool utf8_valid(std::string_view s) { return utf8_find_invalid(s) == std::string_view::npos; }

}  // namespace zorv
