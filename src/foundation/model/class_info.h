// Class metadata of the object model and the module-level operations on
// classes: the 41 ClassInfo tables, OBJECT_CLASSES, fromHash, decode_ident,
// objects_differ and the cached class helpers. Tables are built once on first
// use, in definition order, and never change afterwards; every function here
// may be called from any thread (fromHash changes the map it is given unless
// copy_from_hash is on).
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/model/model_object.h"
#include "foundation/value.h"

namespace zorv::model {

struct ClassInfo;

struct Param {
  std::string name;
  bool required = false;
  Value default_value;  // the argument's default when not required
};

// The bound constructor arguments of one construction: every parameter of the
// class (its default where not given), overrides a class sets for its base's
// construction, and the further named attributes of the hardware classes. The
// values are not copied: they stay where the caller holds them (a map being
// decoded, the positional arguments) for the construction's duration.
class Args {
 public:
  explicit Args(const ClassInfo& cls);
  const ClassInfo& cls() const { return *cls_; }
  // The argument `name`, or nullptr when the construction has none.
  const Value* get(std::string_view name) const;
  // get() for a name known to be parameter `param` of the class (-1: none).
  const Value* get(int param, std::string_view name) const;
  // The argument `name`, or null.
  const Value& at(std::string_view name) const;
  void set(std::string_view name, Value value);
  void bind(size_t param_index, const Value* value) { slot(param_index) = value; }
  void add_further(std::string_view name, const Value* value) {
    further_.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string_view, const Value*>>& further() const { return further_; }

 private:
  // The bound value of parameter `i` (most classes fit the inline slots).
  static constexpr size_t kInlineParams = 24;
  const Value*& slot(size_t i) { return i < kInlineParams ? inline_[i] : more_[i - kInlineParams]; }
  const Value* slot(size_t i) const {
    return i < kInlineParams ? inline_[i] : more_[i - kInlineParams];
  }

  const ClassInfo* cls_;
  size_t param_count_;
  std::array<const Value*, kInlineParams> inline_{};
  std::vector<const Value*> more_;
  std::vector<std::pair<std::string, Value>> overrides_;
  std::vector<std::pair<std::string_view, const Value*>> further_;
  mutable size_t hint_ = 0;  // where the last parameter was found
};

// One setter: either "coerce then store under attr" or a custom function.
using Coercion = Value (*)(const Value&);
using CustomSetter = void (*)(ModelObject&, const Value&);
struct Setter {
  std::string attribute;
  Coercion coerce = nullptr;      // null: store as given
  CustomSetter custom = nullptr;  // takes precedence over coerce
  int slot = -1;                  // the attribute's slot (filled when the table is finished)
};

struct ClassInfo {
  std::string name;
  const ClassInfo* base = nullptr;
  std::vector<Param> params;
  bool takes_further_attributes = false;  // hardware classes: **attributes
  bool own_foreign_ids = false;
  std::vector<std::string> foreign_id_attributes;
  std::string backend_method_prefix;
  std::vector<Setter> setters;  // own setters; a derived class overrides by name
  void (*construct)(ModelObject&, Args&) = nullptr;
  void (*set_defaults)(ModelObject&) = nullptr;            // null: base's
  std::string (*text_form)(const ModelObject&) = nullptr;  // null: base's or generic
  std::vector<std::string> (*ident_attributes_of)(const ModelObject&) = nullptr;
  ObjectPtr (*from_hash)(const ClassInfo&, Map&) = nullptr;  // null: generic
  // True when `construct` only runs the generic steps (init_null, set_given,
  // set_always) and stores fixed null, boolean or small int values: what it
  // does then depends on which arguments are null, never on their values, so
  // a decoder may record one construction and repeat its steps.
  bool plain_steps = false;

  // Filled when the table is finished.
  int index = 0;
  std::vector<const ClassInfo*> sub_classes;
  std::vector<std::string> mandatory_args;
  std::vector<std::string> ident_attributes;
  std::vector<std::string> possible_attributes;  // ordered, "type" last
  std::vector<const Setter*> resolved_setters;   // own and inherited, most-derived wins
  std::vector<const Setter*> setter_slots;       // open-addressing index of resolved_setters
  // The attributes objects of the class hold in fixed slots: the base's
  // slots with their numbers, then the class's own parameters and setters.
  std::vector<std::string> slot_names;
  std::vector<uint32_t> slot_table;  // open-addressing index: slot + 1, 0 when free
  // The key order of the first finished construction (slot numbers), set once.
  mutable std::atomic<const std::vector<uint32_t>*> key_order{nullptr};

  ClassInfo() = default;
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;
  ~ClassInfo() { delete key_order.load(); }

  bool is_subclass_of(const ClassInfo& other) const;
  // The slot of attribute `name`, or -1.
  int slot_of(std::string_view name) const;
  const Setter* setter(std::string_view attribute) const;
  bool is_possible_attribute(std::string_view name) const;
};

// Every class in definition order (the order of OBJECT_CLASSES).
const std::vector<const ClassInfo*>& object_classes();
// nullptr when unknown.
const ClassInfo* find_class(std::string_view name);
// KeyError for an unknown name.
const ClassInfo& get_object_type(std::string_view name);

// The names the model offers to the setup-script environment and the older
// general library as a whole: every class but User, then decode_ident,
// get_backend_method_prefix, get_foreign_id_attributes, get_ident_attributes,
// get_possible_class_attributes, mandatory_constructor_args, objects_differ
// and OBJECT_CLASSES.
const std::vector<std::string>& model_export_names();

// Process-wide switch: fromHash works on a copy of its map when true.
extern std::atomic<bool> copy_from_hash;

std::vector<std::string> mandatory_constructor_args(const ClassInfo& cls);
std::vector<std::string> get_ident_attributes(const ClassInfo& cls);
std::vector<std::string> get_foreign_id_attributes(const ClassInfo& cls);
std::string get_backend_method_prefix(const ClassInfo& cls);
std::vector<std::string> get_possible_class_attributes(const ClassInfo& cls);

// Builds an object of `cls` from named arguments (TypeError for an unknown or
// missing argument, the coercion's error for a refused value).
ObjectPtr construct(const ClassInfo& cls, Map named);
// Binds positional then named arguments to `cls`'s parameters, Python style.
ObjectPtr construct(const ClassInfo& cls, std::vector<Value> positional, Map named);

// Class-level fromHash: changes `hash` unless copy_from_hash is on.
ObjectPtr from_hash(const ClassInfo& cls, Map& hash);
ObjectPtr from_hash(const ClassInfo& cls, Map&& hash);
Map& decode_ident(const ClassInfo& cls, Map& hash);
bool objects_differ(const ModelObject& a, const ModelObject& b,
                    const Value& exclude_attributes = Value());

// Text shown for a map in diagnostics, with other hosts' secrets masked.
std::string redacted_repr(const Value& value);

}  // namespace zorv::model
