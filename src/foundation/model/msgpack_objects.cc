// Decoding a MessagePack result straight into model objects, one element of
// the top-level array at a time: each element's map is decoded, turned into an
// object and freed before the next, so the whole tree of maps never exists at
// once (a big result then costs its objects' memory, not twice that).
#include <msgpack.hpp>

#include "foundation/coding/msgpack.h"
#include "foundation/errors.h"
#include "foundation/model/wire.h"

namespace zorv::model {
namespace {

// Element count of a top-level array header at `off`, advancing past it.
bool read_array_header(std::string_view data, size_t& off, size_t& count) {
  if (data.empty()) return false;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  uint8_t tag = byte(0);
  if ((tag & 0xf0) == 0x90) {
    count = tag & 0x0f;
    off = 1;
  } else if (tag == 0xdc && data.size() >= 3) {
    count = (size_t{byte(1)} << 8) | byte(2);
    off = 3;
  } else if (tag == 0xdd && data.size() >= 5) {
    count = (size_t{byte(1)} << 24) | (size_t{byte(2)} << 16) | (size_t{byte(3)} << 8) | byte(4);
    off = 5;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Value deserialize_msgpack(std::string_view data, bool deep) {
  size_t off = 0, count = 0;
  if (!read_array_header(data, off, count)) return deserialize(coding::msgpack_decode(data), deep);
  std::vector<Value> items;
  items.reserve(std::min<size_t>(count, data.size()));
  for (size_t i = 0; i < count; ++i) {
    size_t start = off;
    msgpack::null_visitor skip;
    auto ret = msgpack::detail::parse_imp(data.data(), data.size(), off, skip);
    if (ret != msgpack::PARSE_SUCCESS && ret != msgpack::PARSE_EXTRA_BYTES) {
      // Let the full decoder report what is wrong with the body.
      return deserialize(coding::msgpack_decode(data), deep);
    }
    items.push_back(deserialize(coding::msgpack_decode(data.substr(start, off - start)), deep));
  }
  if (off != data.size()) return deserialize(coding::msgpack_decode(data), deep);
  return Value(std::move(items));
}

}  // namespace zorv::model
