// The one dynamic value of the tree: what JSON-RPC results, model attributes,
// parameters of scripts and wire maps hold. Kinds stay distinct (bool, int and
// float are three kinds), maps keep insertion order, texts are UTF-8 and their
// lengths count code points. Text forms, equality and ordering follow the
// scripting language (Python) so that messages and comparisons read the same
// on both sides. A Value is a plain value type; share it between threads only
// read-only.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorv {

class Value;
class ModelObject;  // the object model's generic object (foundation/model)

struct Null {
  bool operator==(const Null&) const = default;
};

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

struct Date {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
};

// A point in time with microseconds; `utc_offset` (seconds east of UTC) is
// set for aware values and empty for naive ones.
struct DateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
  std::optional<int> utc_offset;
  bool operator==(const DateTime&) const = default;
};

enum class ListKind : uint8_t { List, Tuple, Set };

// An insertion-ordered map with text keys. Overwriting a key keeps its place.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  // Members that touch entries_ are defined below Value: clang instantiates
  // them at once and needs Value complete there.
  size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;
  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  // Pointer to the value of `key`, or nullptr.
  Value* get(std::string_view key);
  const Value* get(std::string_view key) const;
  // The value of `key`; throws KeyError when absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // Inserts null at the end when absent.
  Value& operator[](std::string_view key);
  // Sets `key`, keeping its place when present; returns the stored value.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);
  // Appends without looking for `key`; the caller knows it is absent (decoders
  // that track keys themselves, to stay linear on large maps).
  void append_new(std::string key, Value value);
  void clear();
  void reserve(size_t n);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

struct ListData {
  ListKind kind = ListKind::List;
  std::vector<Value> items;
};

using ObjectPtr = std::shared_ptr<ModelObject>;

namespace detail {
// A date-time held on the heap: date-times are rare in values, and kept out
// of line they leave every Value at 40 bytes (a text plus the kind), which
// keeps maps' entry arrays small. Copies are deep; a moved-from box reads as
// the default date-time.
class BoxedDateTime {
 public:
  explicit BoxedDateTime(DateTime t) : p_(std::make_unique<DateTime>(std::move(t))) {}
  BoxedDateTime(const BoxedDateTime& o) : p_(std::make_unique<DateTime>(o.get())) {}
  BoxedDateTime(BoxedDateTime&&) noexcept = default;
  BoxedDateTime& operator=(const BoxedDateTime& o) {
    p_ = std::make_unique<DateTime>(o.get());
    return *this;
  }
  BoxedDateTime& operator=(BoxedDateTime&&) noexcept = default;
  const DateTime& get() const {
    static const DateTime kDefault;
    return p_ ? *p_ : kDefault;
  }

 private:
  std::unique_ptr<DateTime> p_;
};
}  // namespace detail

class Value {
 public:
  enum class Kind : uint8_t {
    Null,
    Bool,
    Int,
    Float,
    String,
    Bytes,
    List,
    Map,
    Date,
    DateTime,
    Object
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(Null) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned u) : v_(int64_t{u}) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(std::vector<Value> items, ListKind kind = ListKind::List)
      : v_(ListData{kind, std::move(items)}) {}
  Value(ListData l) : v_(std::move(l)) {}
  Value(zorv::Map m) : v_(std::move(m)) {}
  Value(zorv::Date d) : v_(d) {}
  Value(zorv::DateTime d) : v_(detail::BoxedDateTime(std::move(d))) {}
  Value(ObjectPtr o);
  // Not a value: guards against pointers silently becoming bools.
  template <typename T>
  Value(T*) = delete;

  static Value list(std::initializer_list<Value> items = {}) {
    return Value(std::vector<Value>(items), ListKind::List);
  }
  static Value tuple(std::initializer_list<Value> items = {}) {
    return Value(std::vector<Value>(items), ListKind::Tuple);
  }
  static Value set(std::initializer_list<Value> items = {});
  static Value map(std::initializer_list<Map::Entry> entries = {}) {
    return Value(zorv::Map(entries));
  }
  static Value bytes(std::string data) { return Value(Bytes{std::move(data)}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // "NoneType", "bool", "int", "float", "str", "bytes", "list", "tuple", "set",
  // "dict", "datetime.date", "datetime.datetime", or the model class name.
  std::string type_name() const;

  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  // bool, int or float.
  bool is_number() const { return is_bool() || is_int() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_bytes() const { return kind() == Kind::Bytes; }
  // Any sequence kind (list, tuple or set).
  bool is_list() const { return kind() == Kind::List; }
  bool is_list_kind(ListKind k) const { return is_list() && list_kind() == k; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_datetime() const { return kind() == Kind::DateTime; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors throw TypeError naming the actual kind when the kind differs.
  bool as_bool() const;
  int64_t as_int() const;
  // int, float or bool as a double.
  double as_double() const;
  const std::string& as_string() const;
  std::string& as_string();
  const std::string& as_bytes() const;
  const std::vector<Value>& as_list() const;
  std::vector<Value>& as_list();
  ListKind list_kind() const;
  const zorv::Map& as_map() const;
  zorv::Map& as_map();
  const zorv::Date& as_date() const;
  const zorv::DateTime& as_datetime() const;
  const ObjectPtr& as_object() const;

  // Python truth value: None, False, 0, 0.0, empty text/bytes/list/map are false.
  bool truthy() const;

  // Python's str() and repr() of the value.
  std::string str() const;
  std::string repr() const;

  // Python ==. Numbers compare across bool/int/float; list and tuple differ.
  friend bool operator==(const Value& a, const Value& b);
  // Python <, <=, >, >=; throws TypeError ("'<' not supported between
  // instances of 'X' and 'Y'") for kinds Python cannot order.
  bool less(const Value& other) const;
  // A strict weak order over every value (kinds ranked, NaN after all other
  // numbers), for sorting and ordered containers; never throws.
  static bool sort_less(const Value& a, const Value& b);

  // Map and list shortcuts. `operator[]` on a null value makes it a map.
  Value& operator[](std::string_view key);
  const Value* get(std::string_view key) const;
  size_t size() const;  // list items, map entries, text code points, bytes

 private:
  std::variant<Null, bool, int64_t, double, std::string, Bytes, ListData, zorv::Map, zorv::Date,
               detail::BoxedDateTime, ObjectPtr>
      v_;
};

inline size_t Map::size() const { return entries_.size(); }
inline bool Map::empty() const { return entries_.empty(); }
inline void Map::clear() { entries_.clear(); }
inline void Map::reserve(size_t n) { entries_.reserve(n); }
inline Map::iterator Map::begin() { return entries_.begin(); }
inline Map::iterator Map::end() { return entries_.end(); }
inline Map::const_iterator Map::begin() const { return entries_.begin(); }
inline Map::const_iterator Map::end() const { return entries_.end(); }
inline void Map::append_new(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

// Text forms of model objects live with the object model; it installs them here
// at start-up so that values holding objects print and compare.
struct ObjectHooks {
  std::string (*repr)(const ModelObject&) = nullptr;
  std::string (*type_name)(const ModelObject&) = nullptr;
  bool (*equals)(const ModelObject&, const ModelObject&) = nullptr;
};
void set_object_hooks(const ObjectHooks& hooks);

// Python's repr() of a text and of a float; str() of a float.
std::string py_repr_string(std::string_view utf8);
std::string py_repr_bytes(std::string_view data);
std::string py_repr_float(double d);

// Code-point helpers on UTF-8 text. Invalid sequences count one per byte.
size_t utf8_length(std::string_view s);
// The first `count` code points of `s`.
std::string utf8_prefix(std::string_view s, size_t count);
// Code points [start, start+count) of `s`, clipped to its length.
std::string utf8_substr(std::string_view s, size_t start, size_t count = std::string::npos);
bool utf8_valid(std::string_view s);

// Deepest nesting accepted from outside input (JSON, MessagePack, scripts).
inline constexpr int kMaxValueDepth = 512;

}  // namespace zorv
