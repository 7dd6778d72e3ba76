#include "foundation/model/model_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"
#include "foundation/model/class_info.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/wire.h"

namespace zorv {
namespace {

const Value kNull;

std::string iso_date(const Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string iso_datetime(const DateTime& t) {
  std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                              t.minute, t.second);
  if (t.microsecond) s += fmt::format(".{:06}", t.microsecond);
  if (t.utc_offset) {
    int off = *t.utc_offset;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    s += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
    if (off % 60) s += fmt::format(":{:02}", off % 60);
  }
  return s;
}

// Installs the text form, type name and equality of objects into Value.
struct HookInstaller {
  HookInstaller() {
    ObjectHooks hooks;
    hooks.repr = [](const ModelObject& o) { return o.repr(); };
    hooks.type_name = [](const ModelObject& o) { return o.class_name(); };
    hooks.equals = [](const ModelObject& a, const ModelObject& b) { return a.equals(b); };
    set_object_hooks(hooks);
    coding::set_object_serializer([](const ModelObject& o) { return Value(o.serialize()); });
  }
};
const HookInstaller kInstallHooks;

}  // namespace

const std::string& ModelObject::class_name() const { return cls_->name; }

bool ModelObject::is_instance_of(const model::ClassInfo& other) const {
  return cls_->is_subclass_of(other);
}

bool ModelObject::is_instance_of(std::string_view class_name) const {
  const model::ClassInfo* other = model::find_class(class_name);
  return other && is_instance_of(*other);
}

Value* ModelObject::find_attribute(std::string_view name) {
  const size_t size = attrs_.size();
  size_t i = next_ < size ? next_ : 0;
  for (size_t n = 0; n < size; ++n) {
    auto& [key, value] = *(attrs_.begin() + static_cast<std::ptrdiff_t>(i));
    if (++i == size) i = 0;
    if (key == name) {
      next_ = i;
      return &value;
    }
  }
  return nullptr;
}

const Value& ModelObject::get(std::string_view name) const {
  const Value* v = attrs_.get(name);
  return v ? *v : kNull;
}

void ModelObject::set_raw(std::string_view name, Value value) {
  if (Value* existing = find_attribute(name))
    *existing = std::move(value);
  else
    attrs_.append_new(std::string(name), std::move(value));
}

void ModelObject::set(std::string_view attribute, const Value& value) {
  const model::Setter* s = cls_->setter(attribute);
  if (s && s->custom) return s->custom(*this, value);
  if (s && s->coerce) return set_raw(attribute, s->coerce(value));
  set_raw(attribute, value);
}

bool ModelObject::has_setter(std::string_view attribute) const {
  return cls_->setter(attribute) != nullptr;
}

std::vector<std::string> ModelObject::ident_attributes() const {
  if (cls_->ident_attributes_of) return cls_->ident_attributes_of(*this);
  return cls_->ident_attributes;
}

std::vector<std::string> ModelObject::ident_values() const {
  std::vector<std::string> out;
  for (const std::string& name : ident_attributes()) {
    const Value& v = get(name);
    out.push_back(v.is_null() ? std::string() : model::coerce::forceString(v).as_string());
  }
  return out;
}

std::string ModelObject::ident() const {
  std::string out;
  bool first = true;
  for (const std::string& v : ident_values()) {
    if (!first) out += ';';
    out += v;
    first = false;
  }
  return out;
}

Value ModelObject::get_ident(std::string_view return_type) const {
  std::string kind = model::coerce::forceStringLower(Value(return_type)).as_string();
  std::vector<std::string> values = ident_values();
  if (kind == "list" || kind == "tuple") {
    std::vector<Value> items(values.begin(), values.end());
    return Value(std::move(items), kind == "list" ? ListKind::List : ListKind::Tuple);
  }
  if (kind == "dict" || kind == "hash") {
    Map m;
    std::vector<std::string> names = ident_attributes();
    for (size_t i = 0; i < names.size(); ++i) m.set(names[i], values[i]);
    return Value(std::move(m));
  }
  return Value(ident());
}

bool ModelObject::equals(const ModelObject& other) const {
  if (!other.is_instance_of(*cls_)) return false;
  if (is_generated_default() || other.is_generated_default()) return false;
  return ident_values() == other.ident_values();
}

size_t ModelObject::hash() const {
  size_t h = 0x345678;
  for (const std::string& v : ident_values()) h = (h * 1000003) ^ std::hash<std::string>{}(v);
  return h;
}

std::string ModelObject::repr() const {
  if (cls_->text_form) return cls_->text_form(*this);
  return model::internal::generic_text_form(*this);
}

void ModelObject::set_defaults() {
  if (cls_->set_defaults) cls_->set_defaults(*this);
}

void ModelObject::empty_values(const Value& keep_attributes) {
  std::vector<std::string> keep = ident_attributes();
  if (!keep_attributes.is_null()) {
    const Value list_v = model::coerce::forceStringList(keep_attributes);
    for (const Value& v : list_v.as_list()) keep.push_back(v.as_string());
  }
  for (auto& [name, value] : attrs_)
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) value = Value();
}

void ModelObject::update(const ModelObject& other, bool update_with_none_values) {
  if (!other.is_instance_of(*cls_)) {
    throw TypeError("Cannot update instance of " + cls_->name + " with instance of " +
                    other.class_name());
  }
  for (const auto& [name, value] : other.attributes()) {
    if (!update_with_none_values && value.is_null()) continue;
    attrs_.set(name, value);
  }
}

void ModelObject::set_generated_default(const Value& flag) {
  set_raw("_is_generated_default", model::coerce::forceBool(flag));
}

bool ModelObject::is_generated_default() const {
  const Value* flag = attrs_.get("_is_generated_default");
  return flag && flag->truthy();
}

std::shared_ptr<ModelObject> ModelObject::clone(bool ident_only) const {
  if (cls_->base == nullptr) throw NotImplementedError("Method clone not implemented");
  Map hash;
  if (ident_only) {
    hash.set("type", cls_->name);
    if (has("hardwareClass")) hash.set("hardwareClass", get("hardwareClass"));
    for (const std::string& name : ident_attributes()) hash.set(name, get(name));
  } else {
    hash = to_hash();
  }
  return model::from_hash(*cls_, std::move(hash));
}

Map ModelObject::to_hash() const {
  Map m;
  m.reserve(attrs_.size() + 2);
  for (const auto& [k, v] : attrs_) m.set(k, v);
  m.set("type", cls_->name);
  return m;
}

Map ModelObject::serialize() const {
  Map m = to_hash();
  for (auto& [k, v] : m) {
    if (v.is_date())
      v = iso_date(v.as_date());
    else if (v.is_datetime())
      v = iso_datetime(v.as_datetime());
  }
  m.set("ident", ident());
  return m;
}

std::string ModelObject::to_json() const {
  return model::to_json(Value(std::const_pointer_cast<ModelObject>(shared_from_this())));
}

std::string ModelObject::version() const {
  return get("productVersion").str() + "-" + get("packageVersion").str();
}

}  // namespace zorv
