// MessagePack coding of values for the service protocol and the message bus.
// Byte output matches the reference Python packer with binary type enabled
// (smallest integer forms, float64, str8 for texts, bin for bytes).
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv::coding {

// `msgpack_encode`: lists, tuples and sets become arrays, a date and a
// date-time their ISO 8601 text, a model object its wire map (object_hook.h).
// Throws TypeError "TypeError: can not serialize '<type>' object" for a value
// without a MessagePack form, ValueError for nesting beyond kMaxValueDepth.
std::string msgpack_encode(const Value& value);

// `msgpack_decode`: strings become text, binary becomes bytes, the timestamp
// extension (-1) a UTC date-time. Map keys must be texts (or bytes holding
// UTF-8). Unsigned integers above the int64 range, other extension types,
// nesting beyond kMaxValueDepth, trailing or missing bytes fail with
// ValueError.
Value msgpack_decode(std::string_view data);

}  // namespace zorv::coding
