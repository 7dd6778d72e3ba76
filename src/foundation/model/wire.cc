#include "foundation/model/wire.h"

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/shared_values.h"

namespace zorv::model {
namespace {

bool is_plain_list(const Value& v) { return v.is_list() && v.list_kind() != ListKind::Tuple; }

std::string class_text(const ClassInfo& cls) { return "<class 'zorv." + cls.name + "'>"; }

// Keys whose values are other hosts' secrets: never shown in diagnostics.
bool is_secret_key(std::string_view key) {
  return key == "zorvHostKey" || key == "oneTimePassword" || key == "otpSecret";
}

void redact(Value& v, int depth) {
  if (depth > kMaxValueDepth) return;
  if (v.is_map()) {
    for (auto& [key, value] : v.as_map()) {
      if (is_secret_key(key) && !value.is_null())
        value = "***secret***";
      else
        redact(value, depth + 1);
    }
  } else if (v.is_list()) {
    for (Value& item : v.as_list()) redact(item, depth + 1);
  }
}

}  // namespace

namespace internal {

void refuse_object(const Value& map, const Exception& error) {
  std::string shown = redacted_repr(map);
  log().error("Failed to create object from dict {}: {}", shown, error.what());
  throw ValueError("Failed to create object from dict " + shown + ": " + error.what());
}

}  // namespace internal

std::string redacted_repr(const Value& value) {
  Value copy = value;
  redact(copy, 0);
  return copy.str();
}

Value serialize(const Value& obj, bool deep) {
  if (is_plain_list(obj)) {
    std::vector<Value> items;
    items.reserve(obj.as_list().size());
    for (const Value& item : obj.as_list()) items.push_back(serialize(item, deep));
    return Value(std::move(items));
  }
  if (obj.is_object()) return Value(obj.as_object()->serialize());
  if (deep && obj.is_map()) {
    Map out;
    out.reserve(obj.as_map().size());
    for (const auto& [key, value] : obj.as_map()) out.set(key, serialize(value, true));
    return Value(std::move(out));
  }
  return obj;
}

Value deserialize(Value obj, bool deep, bool prevent_object_creation) {
  if (obj.is_list_kind(ListKind::List)) {
    internal::SharingScope share;  // records repeat their texts
    for (Value& item : obj.as_list())
      item = deserialize(std::move(item), deep, prevent_object_creation);
    return obj;
  }
  if (!obj.is_map()) return obj;
  Map& map = obj.as_map();
  if (!prevent_object_creation) {
    const Value* type = map.get("type");
    const ClassInfo* cls = type && type->is_string() ? find_class(type->as_string()) : nullptr;
    if (cls) {
      try {
        return Value(from_hash(*cls, std::move(map)));
      } catch (const Exception& e) {
        internal::refuse_object(obj, e);  // the map as fromHash left it
      }
    }
  }
  if (deep)
    for (auto& [key, value] : map)
      value = deserialize(std::move(value), true, prevent_object_creation);
  return obj;
}

Value from_json(const Value& obj, const Value& object_type, bool prevent_object_creation) {
  std::string_view text =
      obj.is_bytes() ? std::string_view(obj.as_bytes()) : std::string_view(obj.as_string());
  Value decoded = coding::json_decode(text);
  if (decoded.is_map() && !object_type.is_null()) decoded.as_map().set("type", object_type);
  return deserialize(std::move(decoded), false, prevent_object_creation);
}

std::string to_json(const Value& obj, bool deep) {
  return coding::json_encode(serialize(obj, deep));
}

ObjectPtr forceObjectClass(const Value& value, const ClassInfo& cls) {
  if (value.is_object() && value.as_object()->is_instance_of(cls)) return value.as_object();
  // The text of a refusal is built only when there is one: a list of many
  // maps would otherwise print every map once.
  auto prefix_of = [&] {
    return (value.is_map() ? redacted_repr(value) : value.repr()) + " is not a " + class_text(cls);
  };
  if (value.is_string() && value.as_string().rfind("{", 0) == 0) {
    Value result;
    try {
      result = from_json(value);
    } catch (const Exception& e) {
      throw ValueError(prefix_of() + ": " + e.what());
    }
    // The JSON path checks the class like every other path: an object of
    // another class (or a plain map) is not what the caller asked for.
    if (result.is_object() && result.as_object()->is_instance_of(cls)) return result.as_object();
    throw ValueError(prefix_of());
  }
  if (value.is_map()) {
    Map map = value.as_map();
    try {
      const ClassInfo* target = &cls;
      if (const Value* type = map.get("type")) {
        std::string name = type->str();
        target = find_class(name);
        if (!target) throw ValueError("Invalid object type: " + name);
        if (!target->is_subclass_of(cls))
          throw ValueError(name + " is not a subclass of " + cls.name);
      }
      return from_hash(*target, map);
    } catch (const Exception& e) {
      throw ValueError(prefix_of() + ": " + e.what());
    }
  }
  throw ValueError(prefix_of());
}

std::vector<ObjectPtr> forceObjectClassList(const Value& value, const ClassInfo& cls) {
  std::vector<ObjectPtr> out;
  if (value.is_list()) {  // walked in place: a copy of a long list costs as much as the work
    out.reserve(value.as_list().size());
    for (const Value& item : value.as_list()) out.push_back(forceObjectClass(item, cls));
    return out;
  }
  const Value list_item = coerce::forceList(value);
  for (const Value& item : list_item.as_list()) out.push_back(forceObjectClass(item, cls));
  return out;
}

}  // namespace zorv::model
