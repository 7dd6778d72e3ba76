#include "foundation/coding/object_hook.h"

#include <atomic>

#include "foundation/coding/depth_limit.h"
#include "foundation/errors.h"

namespace zorv::coding {

namespace {
std::atomic<ObjectSerializer> g_serializer{nullptr};

bool holds_object(const Value& v) {
  if (v.is_object()) return true;
  if (v.is_list()) {
    for (const Value& item : v.as_list())
      if (holds_object(item)) return true;
  } else if (v.is_map()) {
    for (const auto& e : v.as_map())
      if (holds_object(e.second)) return true;
  }
  return false;
}

Value replace_objects(const Value& v, int depth) {
  check_depth(depth);
  if (v.is_object()) return replace_objects(serialize_object(v.as_object()), depth + 1);
  if (v.is_list()) {
    std::vector<Value> items;
    items.reserve(v.as_list().size());
    for (const Value& item : v.as_list()) items.push_back(replace_objects(item, depth + 1));
    return Value(std::move(items), v.list_kind());
  }
  if (v.is_map()) {
    Map out;
    out.reserve(v.as_map().size());
    for (const auto& e : v.as_map()) out.append_new(e.first, replace_objects(e.second, depth + 1));
    return Value(std::move(out));
  }
  return v;
}
}  // namespace

void set_object_serializer(ObjectSerializer serializer) { g_serializer.store(serializer); }

Value serialize_object(const ObjectPtr& object) {
  ObjectSerializer s = g_serializer.load();
  if (!s || !object)
    throw TypeError("TypeError: can not serialize '" + Value(object).type_name() + "' object");
  return s(*object);
}

Value serialize_objects(const Value& value) {
  if (!holds_object(value)) return value;
  return replace_objects(value, 0);
}

}  // namespace zorv::coding
