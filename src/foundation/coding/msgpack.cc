#include "foundation/coding/msgpack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <msgpack.hpp>

#include "foundation/coding/depth_limit.h"
#include "foundation/coding/internal/iso_text.h"
#include "foundation/coding/internal/value_builder.h"
#include "foundation/coding/msgpack_reader.h"
#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"

namespace zorv::coding {

namespace {

struct StringSink {
  std::string& out;
  void write(const char* data, size_t size) { out.append(data, size); }
};

using Packer = msgpack::packer<StringSink>;

void pack_text(Packer& p, std::string_view s) {
  p.pack_str(static_cast<uint32_t>(s.size()));
  p.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void check_size(size_t n) {
  if (n > UINT32_MAX) throw ValueError("Value too large for MessagePack");
}

// Always float64: the library's packer writes whole-number doubles as
// integers, which would turn 1e16 into an int on the other side.
void pack_float64(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  char buf[9];
  buf[0] = static_cast<char>(0xcb);
  for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
  out.append(buf, 9);
}

void pack(Packer& p, std::string& out, const Value& v, int depth) {
  check_depth(depth);
  switch (v.kind()) {
    case Value::Kind::Null:
      p.pack_nil();
      break;
    case Value::Kind::Bool:
      v.as_bool() ? p.pack_true() : p.pack_false();
      break;
    case Value::Kind::Int:
      p.pack_int64(v.as_int());
      break;
    case Value::Kind::Float:
      pack_float64(out, v.as_double());
      break;
    case Value::Kind::String:
      check_size(v.as_string().size());
      pack_text(p, v.as_string());
      break;
    case Value::Kind::Bytes: {
      const std::string& b = v.as_bytes();
      check_size(b.size());
      p.pack_bin(static_cast<uint32_t>(b.size()));
      p.pack_bin_body(b.data(), static_cast<uint32_t>(b.size()));
      break;
    }
    case Value::Kind::Date:
      pack_text(p, internal::iso_date(v.as_date()));
      break;
    case Value::Kind::DateTime:
      pack_text(p, internal::iso_datetime(v.as_datetime()));
      break;
    case Value::Kind::Object:
      pack(p, out, serialize_object(v.as_object()), depth);
      break;
    case Value::Kind::List: {
      const auto& items = v.as_list();
      check_size(items.size());
      p.pack_array(static_cast<uint32_t>(items.size()));
      for (const Value& item : items) pack(p, out, item, depth + 1);
      break;
    }
    case Value::Kind::Map: {
      const Map& map = v.as_map();
      check_size(map.size());
      p.pack_map(static_cast<uint32_t>(map.size()));
      for (const auto& e : map) {
        pack_text(p, e.first);
        pack(p, out, e.second, depth + 1);
      }
      break;
    }
  }
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

uint64_t read_be(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// The timestamp extension (type -1) as a UTC date-time.
Value timestamp_value(const char* data, uint32_t size) {
  int64_t secs = 0;
  uint32_t nanos = 0;
  if (size == 4) {
    secs = static_cast<int64_t>(read_be(data, 4));
  } else if (size == 8) {
    uint64_t v = read_be(data, 8);
    nanos = static_cast<uint32_t>(v >> 34);
    secs = static_cast<int64_t>(v & 0x3FFFFFFFFULL);
  } else if (size == 12) {
    nanos = static_cast<uint32_t>(read_be(data, 4));
    secs = static_cast<int64_t>(read_be(data + 4, 8));
  } else {
    throw ValueError("Invalid MessagePack timestamp");
  }
  constexpr int64_t kLimit = 253402300800LL;  // 10000-01-01
  if (nanos > 999999999 || secs < -62135596800LL || secs >= kLimit)
    throw ValueError("MessagePack timestamp out of range");
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rest = secs - days * 86400;
  DateTime t;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  t.microsecond = static_cast<int>(nanos / 1000);
  t.utc_offset = 0;
  return Value(t);
}

class Visitor : public msgpack::null_visitor {
 public:
  bool visit_nil() { return add(Value()); }
  bool visit_boolean(bool b) { return add(Value(b)); }
  bool visit_positive_integer(uint64_t u) {
    if (u > static_cast<uint64_t>(INT64_MAX))
      throw ValueError(fmt::format("Integer out of range: {}", u));
    return add(Value(static_cast<int64_t>(u)));
  }
  bool visit_negative_integer(int64_t i) { return add(Value(i)); }
  bool visit_float32(float f) { return add(Value(static_cast<double>(f))); }
  bool visit_float64(double d) { return add(Value(d)); }
  bool visit_str(const char* data, uint32_t size) {
    if (in_key_) {
      b_.key(std::string(data, size));
      return true;
    }
    return add(Value(std::string(data, size)));
  }
  bool visit_bin(const char* data, uint32_t size) {
    if (in_key_) {
      std::string key(data, size);
      if (!utf8_valid(key)) throw ValueError("MessagePack map key is no text");
      b_.key(std::move(key));
      return true;
    }
    return add(Value::bytes(std::string(data, size)));
  }
  bool visit_ext(const char* data, uint32_t size) {
    if (size == 0) throw ValueError("Invalid MessagePack extension");
    if (static_cast<signed char>(data[0]) != -1)
      throw ValueError(fmt::format("Unsupported MessagePack extension type {}",
                                   static_cast<int>(static_cast<signed char>(data[0]))));
    return add(timestamp_value(data + 1, size - 1));
  }
  bool start_array(uint32_t n) {
    key_guard();
    b_.begin_list(n);
    return true;
  }
  bool end_array() {
    b_.end();
    return true;
  }
  bool start_map(uint32_t n) {
    key_guard();
    b_.begin_map(n);
    return true;
  }
  bool start_map_key() {
    in_key_ = true;
    return true;
  }
  bool end_map_key() {
    in_key_ = false;
    return true;
  }
  bool end_map() {
    b_.end();
    return true;
  }
  void parse_error(size_t, size_t error_offset) {
    throw ValueError(fmt::format("Invalid MessagePack data at byte {}", error_offset));
  }
  void insufficient_bytes(size_t, size_t) { throw ValueError("Incomplete MessagePack data"); }
  Value take() { return b_.take(); }

 private:
  void key_guard() const {
    if (in_key_) throw ValueError("MessagePack map key is no text");
  }
  bool add(Value&& v) {
    key_guard();
    b_.add(std::move(v));
    return true;
  }
  internal::ValueBuilder b_;
  bool in_key_ = false;
};

// The common case decoded straight from the bytes, each value built in its
// place: false for anything the general decoder has to judge or report
// (truncation, nesting too deep, integers past int64, extensions, binary or
// non-text keys), which then decodes the whole data again.
bool decode_plain(MsgpackReader& reader, Value& out, size_t depth) {
  using Type = MsgpackReader::Type;
  const MsgpackReader::Item item = reader.next();
  switch (item.type) {
    case Type::Nil:
      out = Value();
      return true;
    case Type::Bool:
      out = Value(item.boolean);
      return true;
    case Type::Int:
      out = Value(item.integer);
      return true;
    case Type::Float:
      out = Value(item.number);
      return true;
    case Type::Str:
      out = Value(std::string(item.text));
      return true;
    case Type::Bin:
      out = Value::bytes(std::string(item.text));
      return true;
    case Type::Array: {
      if (depth + 1 > static_cast<size_t>(kMaxValueDepth)) return false;
      std::vector<Value> items;
      // A count is only trusted as far as the bytes left could hold it.
      items.reserve(
          std::min<size_t>({item.count, 1 << 16, reader.data().size() - reader.offset()}));
      for (uint32_t i = 0; i < item.count; ++i) {
        items.emplace_back();
        if (!decode_plain(reader, items.back(), depth + 1)) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Type::Map: {
      if (depth + 1 > static_cast<size_t>(kMaxValueDepth)) return false;
      Map map;
      map.reserve(std::min<size_t>({item.count, 1 << 12, reader.data().size() - reader.offset()}));
      internal::KeyIndex index;
      for (uint32_t i = 0; i < item.count; ++i) {
        const MsgpackReader::Item key = reader.next();
        if (key.type != Type::Str) return false;
        Value value;
        if (!decode_plain(reader, value, depth + 1)) return false;
        internal::insert_entry(map, index, std::string(key.text), std::move(value));
      }
      out = Value(std::move(map));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

std::string msgpack_encode(const Value& value) {
  std::string out;
  StringSink sink{out};
  Packer p(sink);
  pack(p, out, value, 0);
  return out;
}

Value msgpack_decode(std::string_view data) {
  {
    MsgpackReader reader(data);
    Value out;
    if (decode_plain(reader, out, 0) && reader.at_end()) return out;
  }
  Visitor v;
  size_t off = 0;
  if (data.empty()) throw ValueError("Incomplete MessagePack data");
  msgpack::parse_return ret = msgpack::detail::parse_imp(data.data(), data.size(), off, v);
  if (ret == msgpack::PARSE_EXTRA_BYTES)
    throw ValueError(fmt::format("Extra data after MessagePack value at byte {}", off));
  if (ret != msgpack::PARSE_SUCCESS) throw ValueError("Invalid MessagePack data");
  return v.take();
}

}  // namespace zorv::coding
