#include "foundation/model/typed.h"

#include "foundation/errors.h"

namespace zorv::model {
namespace {

[[noreturn]] void wrong_kind(const ModelObject& o, std::string_view name, const Value& v,
                             const char* wanted) {
  throw TypeError("Attribute " + std::string(name) + " of " + o.repr() + " is " + v.type_name() +
                  ", not " + wanted);
}

}  // namespace

std::optional<std::string> text_attribute(const ModelObject& o, std::string_view name) {
  const Value& v = o.get(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) wrong_kind(o, name, v, "str");
  return v.as_string();
}

std::optional<int64_t> int_attribute(const ModelObject& o, std::string_view name) {
  const Value& v = o.get(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_int()) wrong_kind(o, name, v, "int");
  return v.as_int();
}

std::optional<bool> bool_attribute(const ModelObject& o, std::string_view name) {
  const Value& v = o.get(name);
  if (v.is_null()) return std::nullopt;
  if (!v.is_bool()) wrong_kind(o, name, v, "bool");
  return v.as_bool();
}

TypedObject::TypedObject(ObjectPtr object, std::string_view class_name)
    : object_(std::move(object)) {
  if (!object_ || !object_->is_instance_of(class_name))
    throw TypeError((object_ ? object_->repr() : std::string("None")) + " is not a " +
                    std::string(class_name));
}

}  // namespace zorv::model
