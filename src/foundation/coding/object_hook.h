// How the coders reach the object model without depending on it: the model
// installs a serializer at start-up that turns an object into its wire value
// (a map holding "type" and the attributes). Until then, encoding a value
// that holds an object fails with TypeError.
#pragma once

#include "foundation/value.h"

namespace zorv::coding {

using ObjectSerializer = Value (*)(const ModelObject& object);

// Installs the serializer; call once at start-up, before other threads code.
void set_object_serializer(ObjectSerializer serializer);

// The wire value of `object`; TypeError "TypeError: can not serialize
// '<type>' object" when no serializer is installed.
Value serialize_object(const ObjectPtr& object);

// `value` with every object (at any depth) replaced by its wire value; values
// without objects come back unchanged (a copy).
Value serialize_objects(const Value& value);

}  // namespace zorv::coding
