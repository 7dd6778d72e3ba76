// Converting whole values holding model objects to and from the wire, the JSON
// text helpers on top, and the object-class coercion. Stateless; callable from
// any thread (deserialize changes the maps it builds objects from unless
// copy_from_hash is on).
#pragma once

#include <string>
#include <string_view>

#include "foundation/model/class_info.h"
#include "foundation/value.h"

namespace zorv::model {

// Lists and sets become lists; objects their wire form; maps only with deep.
Value serialize(const Value& obj, bool deep = false);
// Maps naming a model class become objects (ValueError "Failed to create object
// from dict ..." when building fails).
Value deserialize(Value obj, bool deep = false, bool prevent_object_creation = false);
// deserialize(msgpack_decode(data), deep), decoding a top-level array one
// element at a time.
Value deserialize_msgpack(std::string_view data, bool deep = false);
// `obj` is text or bytes of JSON.
Value from_json(const Value& obj, const Value& object_type = Value(),
                bool prevent_object_creation = false);
std::string to_json(const Value& obj, bool deep = false);

// Returns an object of `cls` or a class derived from it (the same instance
// when `value` already is one); ValueError otherwise.
ObjectPtr forceObjectClass(const Value& value, const ClassInfo& cls);
std::vector<ObjectPtr> forceObjectClassList(const Value& value, const ClassInfo& cls);

}  // namespace zorv::model
