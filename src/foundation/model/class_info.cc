#include "foundation/model/class_info.h"

#include <algorithm>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model {

std::atomic<bool> copy_from_hash{false};

namespace internal {

ClassInfo& Registry::add(std::string name, const char* base_name) {
  auto cls = std::make_unique<ClassInfo>();
  cls->name = std::move(name);
  cls->index = static_cast<int>(classes.size());
  if (base_name) {
    ClassInfo& base = at(base_name);
    cls->base = &base;
    base.sub_classes.push_back(cls.get());
  }
  classes.push_back(std::move(cls));
  return *classes.back();
}

void Registry::also_register(const char* child, const char* parent) {
  at(parent).sub_classes.push_back(&at(child));
}

ClassInfo& Registry::at(std::string_view name) {
  for (auto& c : classes)
    if (c->name == name) return *c;
  throw KeyError(std::string(name));
}

namespace {

// Cheap and good enough for a few dozen attribute names: length and three
// characters.
size_t name_hash(std::string_view name) {
  if (name.empty()) return 0;
  auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(name[i])); };
  return name.size() * 0x9e3779b1u + at(0) * 7 + at(name.size() - 1) * 131 +
         at(name.size() / 2) * 31;
}

// An open-addressing table over the resolved setters, at most half full.
void build_setter_index(ClassInfo& c) {
  size_t size = 8;
  while (size < 2 * c.resolved_setters.size()) size *= 2;
  c.setter_slots.assign(size, nullptr);
  for (const Setter* s : c.resolved_setters) {
    size_t i = name_hash(s->attribute) & (size - 1);
    while (c.setter_slots[i]) i = (i + 1) & (size - 1);
    c.setter_slots[i] = s;
  }
}

void build_slots(ClassInfo& c) {
  if (c.base) c.slot_names = c.base->slot_names;
  auto add = [&](const std::string& n) {
    if (std::find(c.slot_names.begin(), c.slot_names.end(), n) == c.slot_names.end())
      c.slot_names.push_back(n);
  };
  for (const Param& p : c.params) add(p.name);
  for (const Setter& s : c.setters) add(s.attribute);
  size_t size = 8;
  while (size < 2 * c.slot_names.size()) size *= 2;
  c.slot_table.assign(size, 0);
  for (size_t slot = 0; slot < c.slot_names.size(); ++slot) {
    size_t i = name_hash(c.slot_names[slot]) & (size - 1);
    while (c.slot_table[i]) i = (i + 1) & (size - 1);
    c.slot_table[i] = static_cast<uint32_t>(slot + 1);
  }
  for (Setter& s : c.setters) s.slot = c.slot_of(s.attribute);
}

void finish(ClassInfo& c) {
  const ClassInfo* base = c.base;
  if (base) {
    if (!c.own_foreign_ids) c.foreign_id_attributes = base->foreign_id_attributes;
    if (c.backend_method_prefix.empty()) c.backend_method_prefix = base->backend_method_prefix;
    if (!c.set_defaults) c.set_defaults = base->set_defaults;
    if (!c.text_form) c.text_form = base->text_form;
    if (!c.ident_attributes_of) c.ident_attributes_of = base->ident_attributes_of;
    if (!c.from_hash) c.from_hash = base->from_hash;
    c.resolved_setters = base->resolved_setters;
  }
  for (const Setter& s : c.setters) {
    auto it = std::find_if(c.resolved_setters.begin(), c.resolved_setters.end(),
                           [&](const Setter* r) { return r->attribute == s.attribute; });
    if (it != c.resolved_setters.end())
      *it = &s;
    else
      c.resolved_setters.push_back(&s);
  }
  build_setter_index(c);
  build_slots(c);
  for (const Param& p : c.params)
    if (p.required) c.mandatory_args.push_back(p.name);
  for (const std::string& n : c.mandatory_args)
    if (n != "hardwareClass") c.ident_attributes.push_back(n);
  auto add_possible = [&](const std::string& n) {
    if (!c.is_possible_attribute(n)) c.possible_attributes.push_back(n);
  };
  for (const Param& p : c.params) add_possible(p.name);
  for (const ClassInfo* sub : c.sub_classes)
    for (const Param& p : sub->params) add_possible(p.name);
  add_possible("type");
}

struct Tables {
  Registry registry;
  std::vector<const ClassInfo*> ordered;
  Tables() {
    define_core_classes(registry);
    define_host_classes(registry);
    define_config_classes(registry);
    define_product_classes(registry);
    define_product_state_classes(registry);
    define_group_classes(registry);
    define_license_classes(registry);
    define_audit_classes(registry);
    for (auto& c : registry.classes) {
      finish(*c);
      ordered.push_back(c.get());
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace
}  // namespace internal

bool ClassInfo::is_subclass_of(const ClassInfo& other) const {
  for (const ClassInfo* c = this; c; c = c->base)
    if (c == &other) return true;
  return false;
}

const Setter* ClassInfo::setter(std::string_view attribute) const {
  if (setter_slots.empty()) {  // not finished yet
    for (const Setter* s : resolved_setters)
      if (s->attribute == attribute) return s;
    return nullptr;
  }
  const size_t mask = setter_slots.size() - 1;
  for (size_t i = internal::name_hash(attribute) & mask;; i = (i + 1) & mask) {
    const Setter* s = setter_slots[i];
    if (!s || s->attribute == attribute) return s;
  }
}

int ClassInfo::slot_of(std::string_view name) const {
  if (slot_table.empty()) return -1;
  const size_t mask = slot_table.size() - 1;
  for (size_t i = internal::name_hash(name) & mask;; i = (i + 1) & mask) {
    const uint32_t s = slot_table[i];
    if (s == 0) return -1;
    if (slot_names[s - 1] == name) return static_cast<int>(s - 1);
  }
}

bool ClassInfo::is_possible_attribute(std::string_view name) const {
  return std::find(possible_attributes.begin(), possible_attributes.end(), name) !=
         possible_attributes.end();
}

const std::vector<const ClassInfo*>& object_classes() { return internal::tables().ordered; }

const ClassInfo* find_class(std::string_view name) {
  for (const ClassInfo* c : object_classes())
    if (c->name == name) return c;
  return nullptr;
}

const ClassInfo& get_object_type(std::string_view name) {
  if (const ClassInfo* c = find_class(name)) return *c;
  throw KeyError(py_repr_string(name));
}

const std::vector<std::string>& model_export_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const ClassInfo* c : object_classes())
      if (c->name != "User") out.push_back(c->name);
    for (const char* n : {"decode_ident", "get_backend_method_prefix", "get_foreign_id_attributes",
                          "get_ident_attributes", "get_possible_class_attributes",
                          "mandatory_constructor_args", "objects_differ", "OBJECT_CLASSES"})
      out.push_back(n);
    return out;
  }();
  return names;
}

std::vector<std::string> mandatory_constructor_args(const ClassInfo& cls) {
  static std::once_flag logged[64];
  std::call_once(logged[cls.index % 64], [&] {
    internal::log().trace("mandatory_constructor_args for {}: {}", cls.name,
                          internal::repr_list(cls.mandatory_args));
  });
  return cls.mandatory_args;
}

std::vector<std::string> get_ident_attributes(const ClassInfo& cls) { return cls.ident_attributes; }
std::vector<std::string> get_foreign_id_attributes(const ClassInfo& cls) {
  return cls.foreign_id_attributes;
}
std::string get_backend_method_prefix(const ClassInfo& cls) { return cls.backend_method_prefix; }
std::vector<std::string> get_possible_class_attributes(const ClassInfo& cls) {
  return cls.possible_attributes;
}

namespace {

// Kinds as objects_differ tells them apart (bool and int differ; tuples and
// sets count as lists).
int differ_kind(const Value& v) {
  return v.is_list() ? static_cast<int>(Value::Kind::List) : static_cast<int>(v.kind());
}

bool values_differ(const Value& a, const Value& b) {
  if (differ_kind(a) != differ_kind(b)) return true;
  if (a.is_map()) {
    const Map &ma = a.as_map(), &mb = b.as_map();
    if (ma.size() != mb.size()) return true;
    static const Value null;
    for (const auto& [k, v] : ma) {
      const Value* other = mb.get(k);
      if (!(v == (other ? *other : null))) return true;
    }
    return false;
  }
  if (a.is_list()) {
    const auto &la = a.as_list(), &lb = b.as_list();
    if (la.size() != lb.size()) return true;
    for (const Value& v : la)
      if (std::find(lb.begin(), lb.end(), v) == lb.end()) return true;
    return false;
  }
  return !(a == b);
}

}  // namespace

bool objects_differ(const ModelObject& a, const ModelObject& b, const Value& exclude_attributes) {
  std::vector<std::string> exclude;
  if (!exclude_attributes.is_null()) {
    const Value list_v = coerce::forceStringList(exclude_attributes);
    for (const Value& v : list_v.as_list()) exclude.push_back(v.as_string());
  }
  if (!a.equals(b)) return true;
  Map ha = a.to_hash(), hb = b.to_hash();
  static const Value null;
  for (const auto& [name, value] : ha) {
    if (std::find(exclude.begin(), exclude.end(), name) != exclude.end()) continue;
    const Value* other = hb.get(name);
    if (values_differ(value, other ? *other : null)) return true;
  }
  return false;
}

}  // namespace zorv::model
