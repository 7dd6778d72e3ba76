// A bounds-checked cursor over MessagePack bytes, for decoders that build their
// own structures straight from the data instead of a Value tree (the object
// model's result decoder). It reads one header or scalar at a time and never
// throws: anything it cannot read (truncation, reserved bytes) is Type::Invalid,
// and the caller falls back to msgpack_decode for the exact error.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zorv::coding {

class MsgpackReader {
 public:
  enum class Type : uint8_t { Nil, Bool, Int, UInt, Float, Str, Bin, Array, Map, Ext, Invalid };

  // One item: scalars carry their value (texts and binaries as views into the
  // data), arrays and maps their element count (the elements follow).
  struct Item {
    Type type = Type::Invalid;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;  // Type::UInt: a positive integer above INT64_MAX
    double number = 0;
    std::string_view text;  // Str, Bin, Ext (type byte first)
    uint32_t count = 0;     // Array, Map
  };

  explicit MsgpackReader(std::string_view data, size_t offset = 0) : data_(data), off_(offset) {}

  std::string_view data() const { return data_; }
  size_t offset() const { return off_; }
  bool at_end() const { return off_ >= data_.size(); }

  // Reads the next item; Type::Invalid (offset unchanged) when the bytes end
  // early or hold the reserved tag 0xc1.
  Item next() {
    Item item;
    size_t start = off_;
    if (!read(item)) {
      off_ = start;
      item.type = Type::Invalid;
    }
    return item;
  }

  // Skips one complete value with everything nested in it (iteratively: no
  // nesting depth can exhaust the stack); false (offset unchanged) when the
  // bytes end early or are invalid.
  bool skip() {
    size_t start = off_;
    uint64_t pending = 1;  // values still to skip, over all open containers
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_.data());
    while (pending > 0 && off_ < data_.size()) {
      // The one-byte forms (small ints, short texts, small containers) are
      // stepped over here; the others are read as items.
      const unsigned char tag = bytes[off_];
      if (tag <= 0x7f || tag >= 0xe0) {
        ++off_;
      } else if ((tag & 0xe0) == 0xa0) {
        if (data_.size() - off_ - 1 < (tag & 0x1fu)) break;
        off_ += 1 + (tag & 0x1fu);
      } else if ((tag & 0xf0) == 0x80) {
        ++off_;
        pending += 2 * uint64_t{tag & 0x0fu};
      } else if ((tag & 0xf0) == 0x90) {
        ++off_;
        pending += tag & 0x0fu;
      } else {
        Item item = next();
        if (item.type == Type::Invalid) break;
        if (item.type == Type::Array) pending += item.count;
        if (item.type == Type::Map) pending += 2 * uint64_t{item.count};
      }
      --pending;
    }
    if (pending == 0) return true;
    off_ = start;
    return false;
  }

 private:
  bool take(size_t n, const char*& p) {
    if (data_.size() - off_ < n) return false;
    p = data_.data() + off_;
    off_ += n;
    return true;
  }
  bool be(size_t n, uint64_t& v) {
    const char* p;
    if (!take(n, p)) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return true;
  }
  bool bytes(Item& item, Type type, size_t length_size, size_t extra = 0) {
    uint64_t n;
    if (!be(length_size, n)) return false;
    const char* p;
    if (!take(n + extra, p)) return false;
    item.type = type;
    item.text = std::string_view(p, n + extra);
    return true;
  }
  bool container(Item& item, Type type, size_t length_size) {
    uint64_t n;
    if (!be(length_size, n)) return false;
    item.type = type;
    item.count = static_cast<uint32_t>(n);
    return true;
  }
  bool unsigned_value(Item& item, size_t n) {
    uint64_t v;
    if (!be(n, v)) return false;
    if (v > static_cast<uint64_t>(INT64_MAX)) {
      item.type = Type::UInt;
      item.unsigned_integer = v;
    } else {
      item.type = Type::Int;
      item.integer = static_cast<int64_t>(v);
    }
    return true;
  }
  bool signed_value(Item& item, size_t n) {
    uint64_t v;
    if (!be(n, v)) return false;
    item.type = Type::Int;
    int shift = static_cast<int>(64 - 8 * n);
    item.integer = static_cast<int64_t>(v << shift) >> shift;
    return true;
  }

  bool read(Item& item) {
    const char* p;
    if (!take(1, p)) return false;
    const auto tag = static_cast<uint8_t>(*p);
    if (tag <= 0x7f) {
      item.type = Type::Int;
      item.integer = tag;
      return true;
    }
    if (tag >= 0xe0) {
      item.type = Type::Int;
      item.integer = static_cast<int8_t>(tag);
      return true;
    }
    if ((tag & 0xe0) == 0xa0) {
      const char* s;
      if (!take(tag & 0x1f, s)) return false;
      item.type = Type::Str;
      item.text = std::string_view(s, tag & 0x1f);
      return true;
    }
    if ((tag & 0xf0) == 0x80) {
      item.type = Type::Map;
      item.count = tag & 0x0f;
      return true;
    }
    if ((tag & 0xf0) == 0x90) {
      item.type = Type::Array;
      item.count = tag & 0x0f;
      return true;
    }
    switch (tag) {
      case 0xc0:
        item.type = Type::Nil;
        return true;
      case 0xc2:
      case 0xc3:
        item.type = Type::Bool;
        item.boolean = tag == 0xc3;
        return true;
      case 0xc4:
        return bytes(item, Type::Bin, 1);
      case 0xc5:
        return bytes(item, Type::Bin, 2);
      case 0xc6:
        return bytes(item, Type::Bin, 4);
      case 0xc7:
        return bytes(item, Type::Ext, 1, 1);
      case 0xc8:
        return bytes(item, Type::Ext, 2, 1);
      case 0xc9:
        return bytes(item, Type::Ext, 4, 1);
      case 0xca: {
        uint64_t v;
        if (!be(4, v)) return false;
        auto bits = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &bits, 4);
        item.type = Type::Float;
        item.number = f;
        return true;
      }
      case 0xcb: {
        uint64_t v;
        if (!be(8, v)) return false;
        std::memcpy(&item.number, &v, 8);
        item.type = Type::Float;
        return true;
      }
      case 0xcc:
        return unsigned_value(item, 1);
      case 0xcd:
        return unsigned_value(item, 2);
      case 0xce:
        return unsigned_value(item, 4);
      case 0xcf:
        return unsigned_value(item, 8);
      case 0xd0:
        return signed_value(item, 1);
      case 0xd1:
        return signed_value(item, 2);
      case 0xd2:
        return signed_value(item, 4);
      case 0xd3:
        return signed_value(item, 8);
      case 0xd4:
      case 0xd5:
      case 0xd6:
      case 0xd7:
      case 0xd8: {
        const char* s;
        if (!take(size_t{2} + (size_t{1} << (tag - 0xd4)) - 1, s)) return false;
        item.type = Type::Ext;
        item.text = std::string_view(s, size_t{1} + (size_t{1} << (tag - 0xd4)));
        return true;
      }
      case 0xd9:
        return bytes(item, Type::Str, 1);
      case 0xda:
        return bytes(item, Type::Str, 2);
      case 0xdb:
        return bytes(item, Type::Str, 4);
      case 0xdc:
        return container(item, Type::Array, 2);
      case 0xdd:
        return container(item, Type::Array, 4);
      case 0xde:
        return container(item, Type::Map, 2);
      case 0xdf:
        return container(item, Type::Map, 4);
      default:
        return false;  // 0xc1, reserved
    }
  }

  std::string_view data_;
  size_t off_;
};

}  // namespace zorv::coding
