#include "foundation/model/model_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"
#include "foundation/model/class_info.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/shared_values.h"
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

using model::Cell;
using model::internal::cell_unref;
using model::internal::make_cell;

}  // namespace

ModelObject::ModelObject(const model::ClassInfo& cls)
    : cls_(&cls), shared_order_(cls.key_order.load(std::memory_order_acquire)) {
  if (!cls.slot_names.empty()) slots_ = new Cell*[cls.slot_names.size()]();
}

namespace {

// Allocates a shared object's control block with room for `extra` slot
// pointers behind it, and tells where they start through `where`.
template <class T>
struct TrailingSlots {
  using value_type = T;
  TrailingSlots(size_t extra, Cell*** where) : extra(extra), where(where) {}
  template <class U>
  TrailingSlots(const TrailingSlots<U>& other) : extra(other.extra), where(other.where) {}
  T* allocate(size_t n) {
    const size_t head = (n * sizeof(T) + alignof(Cell*) - 1) & ~(alignof(Cell*) - 1);
    char* p = static_cast<char*>(::operator new(head + extra * sizeof(Cell*)));
    *where = reinterpret_cast<Cell**>(p + head);
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { ::operator delete(p); }
  template <class U>
  bool operator==(const TrailingSlots<U>& other) const {
    return extra == other.extra;
  }
  size_t extra;
  Cell*** where;
};

}  // namespace

ModelObject::ModelObject(const model::ClassInfo& cls, InlineSlots inline_slots)
    : cls_(&cls),
      slots_(*inline_slots.slots),
      shared_order_(cls.key_order.load(std::memory_order_acquire)),
      inline_slots_(true) {
  std::fill_n(slots_, cls.slot_names.size(), nullptr);
}

std::shared_ptr<ModelObject> ModelObject::create(const model::ClassInfo& cls) {
  const size_t count = cls.slot_names.size();
  if (count == 0) return std::make_shared<ModelObject>(cls);
  Cell** slots = nullptr;
  return std::allocate_shared<ModelObject>(TrailingSlots<ModelObject>(count, &slots), cls,
                                           InlineSlots(&slots));
}

ModelObject::~ModelObject() {
  if (!slots_) return;
  for (size_t i = 0, n = cls_->slot_names.size(); i < n; ++i)
    if (slots_[i]) cell_unref(slots_[i]);
  if (!inline_slots_) delete[] slots_;
}

Map ModelObject::Attributes::to_map() const {
  Map m;
  m.reserve(size());
  for (const auto& [name, value] : *this) m.append_new(name, value);
  return m;
}

ModelObject::Attributes::value_type ModelObject::entry(size_t i) const {
  const uint32_t id = order_at(i);
  const size_t slots = cls_->slot_names.size();
  if (id < slots) return {cls_->slot_names[id], slots_[id]->value};
  const auto& [name, value] = (*extra_)[id - slots];
  return {name, value};
}

const Value* ModelObject::find(std::string_view name) const {
  const int slot = cls_->slot_of(name);
  if (slot >= 0) return slots_[slot] ? &slots_[slot]->value : nullptr;
  if (extra_)
    for (const auto& [key, value] : *extra_)
      if (key == name) return &value;
  return nullptr;
}

void ModelObject::own_order() {
  if (shared_order_) {
    own_order_ = std::make_unique<std::vector<uint32_t>>(shared_order_->begin(),
                                                         shared_order_->begin() + shared_count_);
    shared_order_ = nullptr;
  } else if (!own_order_) {
    own_order_ = std::make_unique<std::vector<uint32_t>>();
  }
}

void ModelObject::append_id(uint32_t id) {
  if (shared_order_ && shared_count_ < shared_order_->size() &&
      (*shared_order_)[shared_count_] == id) {
    ++shared_count_;
    return;
  }
  own_order();
  own_order_->push_back(id);
}

void ModelObject::remove_id(uint32_t id) {
  own_order();
  own_order_->erase(std::find(own_order_->begin(), own_order_->end(), id));
}

void ModelObject::put(uint32_t slot, Cell* cell) {
  if (Cell* old = slots_[slot]) {
    slots_[slot] = cell;
    cell_unref(old);
  } else {
    slots_[slot] = cell;
    append_id(slot);
  }
}

void ModelObject::put_extra(std::string_view name, Value value) {
  if (!extra_) extra_ = std::make_unique<std::vector<std::pair<std::string, Value>>>();
  for (auto& [key, existing] : *extra_)
    if (key == name) {
      existing = std::move(value);
      return;
    }
  extra_->emplace_back(std::string(name), std::move(value));
  append_id(static_cast<uint32_t>(cls_->slot_names.size() + extra_->size() - 1));
}

bool ModelObject::erase(std::string_view name) {
  if (model::internal::StepRecorder* recorder = model::internal::t_recorder)
    if (recorder->depth == 0) recorder->usable = false;
  const int slot = cls_->slot_of(name);
  if (slot >= 0) {
    Cell* old = slots_[slot];
    if (!old) return false;
    slots_[slot] = nullptr;
    cell_unref(old);
    remove_id(static_cast<uint32_t>(slot));
    return true;
  }
  if (!extra_) return false;
  for (size_t k = 0; k < extra_->size(); ++k) {
    if ((*extra_)[k].first != name) continue;
    extra_->erase(extra_->begin() + static_cast<std::ptrdiff_t>(k));
    const auto id = static_cast<uint32_t>(cls_->slot_names.size() + k);
    remove_id(id);
    for (uint32_t& other : *own_order_)
      if (other > id) --other;
    return true;
  }
  return false;
}

void ModelObject::learn_key_order() const {
  if (shared_order_ || !own_order_ || cls_->key_order.load(std::memory_order_acquire)) return;
  const size_t slots = cls_->slot_names.size();
  for (uint32_t id : *own_order_)
    if (id >= slots) return;  // only orders of slots are shared
  auto* order = new std::vector<uint32_t>(*own_order_);
  const std::vector<uint32_t>* expected = nullptr;
  if (!cls_->key_order.compare_exchange_strong(expected, order, std::memory_order_acq_rel))
    delete order;  // another thread's construction got there first
}

const std::string& ModelObject::class_name() const { return cls_->name; }

bool ModelObject::is_instance_of(const model::ClassInfo& other) const {
  return cls_->is_subclass_of(other);
}

bool ModelObject::is_instance_of(std::string_view class_name) const {
  const model::ClassInfo* other = model::find_class(class_name);
  return other && is_instance_of(*other);
}

const Value& ModelObject::get(std::string_view name) const {
  const Value* v = find(name);
  return v ? *v : kNull;
}

void ModelObject::set_raw(std::string_view name, Value value) {
  set_raw_resolved(cls_->slot_of(name), name, std::move(value));
}

void ModelObject::set_raw_resolved(int slot, std::string_view name, Value value) {
  model::internal::StepRecorder* recorder = model::internal::t_recorder;
  if (slot >= 0) {
    Cell* cell = make_cell(std::move(value));
    if (recorder && recorder->depth == 0) recorder->on_raw(this, slot, cell);
    put(static_cast<uint32_t>(slot), cell);
  } else {
    if (recorder && recorder->depth == 0) recorder->on_raw(this, -1, nullptr);
    put_extra(name, std::move(value));
  }
}

void ModelObject::put_cell(uint32_t slot, Cell* cell) { put(slot, cell); }

void ModelObject::put_cells(const std::pair<uint32_t, Cell*>* cells, size_t count) {
  for (size_t i = 0; i < count; ++i) put(cells[i].first, cells[i].second);
}

void ModelObject::set(std::string_view attribute, const Value& value) {
  set_resolved(cls_->setter(attribute), attribute, value);
}

void ModelObject::set_resolved(const model::Setter* s, std::string_view attribute,
                               const Value& value) {
  if (model::internal::StepRecorder* recorder = model::internal::t_recorder) {
    if (recorder->depth == 0) {
      // What the setter stores is part of this one step.
      recorder->on_set(this, s, &value);
      struct Inside {
        model::internal::StepRecorder* r;
        ~Inside() { --r->depth; }
      } inside{recorder};
      ++recorder->depth;
      return set_resolved(s, attribute, value);
    }
  }
  if (!s || s->slot < 0) return set_raw(attribute, value);
  if (s->custom) return s->custom(*this, value);
  const auto slot = static_cast<uint32_t>(s->slot);
  if (!s->coerce) return put(slot, make_cell(value));
  if (Cell* shared = model::internal::coerced_cell(s->coerce, value)) return put(slot, shared);
  put(slot, make_cell(s->coerce(value)));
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
  std::vector<std::string> emptied;
  for (const auto& [name, value] : attributes())
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) emptied.push_back(name);
  for (const std::string& name : emptied) set_raw(name, Value());
}

void ModelObject::update(const ModelObject& other, bool update_with_none_values) {
  if (!other.is_instance_of(*cls_)) {
    throw TypeError("Cannot update instance of " + cls_->name + " with instance of " +
                    other.class_name());
  }
  for (const auto& [name, value] : other.attributes()) {
    if (!update_with_none_values && value.is_null()) continue;
    set_raw(name, value);
  }
}

void ModelObject::set_generated_default(const Value& flag) {
  set_raw("_is_generated_default", model::coerce::forceBool(flag));
}

bool ModelObject::is_generated_default() const {
  const Value* flag = find("_is_generated_default");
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
  m.reserve(order_size() + 2);
  for (const auto& [k, v] : attributes()) m.append_new(k, v);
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
