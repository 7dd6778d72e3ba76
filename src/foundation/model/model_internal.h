// Internal helpers shared by the class-table files of the object model: the
// registry that builds the tables in definition order and the construction
// steps the tables are written in.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"

namespace zorv::model::internal {

class Registry {
 public:
  // Defines a class and registers it with its base's registry.
  ClassInfo& add(std::string name, const char* base_name);
  // Registers `child` in `parent`'s registry as well (one extra level).
  void also_register(const char* child, const char* parent);
  ClassInfo& at(std::string_view name);
  std::vector<std::unique_ptr<ClassInfo>> classes;
};

void define_core_classes(Registry& r);
void define_host_classes(Registry& r);
void define_config_classes(Registry& r);
void define_product_classes(Registry& r);
void define_product_state_classes(Registry& r);
void define_group_classes(Registry& r);
void define_license_classes(Registry& r);
void define_audit_classes(Registry& r);

// The last step of every construction: a new object of `cls` built by its
// table's steps from the bound arguments.
ObjectPtr construct_bound(const ClassInfo& cls, Args& args);

// What deserialize throws when building an object from `map` failed with
// `error`: logs it and throws ValueError "Failed to create object from dict
// <map, secrets masked>: <error>".
[[noreturn]] void refuse_object(const Value& map, const Exception& error);

// Construction steps. Attribute names are string literals: what a name means
// for a class is remembered by the literal's address.
void init_null(ModelObject& o, std::initializer_list<const char*> names);
// Calls the setter of each name whose argument is not null, in the given order.
void set_given(ModelObject& o, const Args& a, std::initializer_list<const char*> names);
// Calls the setter of each name unconditionally (identity attributes).
void set_always(ModelObject& o, const Args& a, std::initializer_list<const char*> names);
// Stores `value` when the attribute is still null.
void default_direct(ModelObject& o, const char* name, Value value);
// Calls the setter with `value` when the attribute is still null.
void default_setter(ModelObject& o, const char* name, Value value);
// The construction arguments of a boolean config or property: `a` with the
// fixed possible values true/false, not editable, single value.
Args boolean_value_args(const Args& a);

// Param lists: identity names first, then optional names with null defaults.
std::vector<Param> params(std::initializer_list<const char*> required,
                          std::initializer_list<const char*> optional);
Setter coerced(const char* attribute, Coercion coerce);

// Text forms.
std::string generic_text_form(const ModelObject& o);
std::string text_form_of(const ModelObject& o, const std::vector<std::string>& pieces);
std::string quoted_piece(const ModelObject& o, const char* name);
std::string plain_piece(const ModelObject& o, const char* name);
bool is_empty_value(const Value& v);  // null, "" or an empty list/map
// Python repr of a list of texts: ['a', 'b'].
std::string repr_list(const std::vector<std::string>& names);
Value text_list(const std::vector<std::string>& names);

// The value rules of configs and product properties: stores the distinct
// elements of `values` as possible (or default) values and reconciles both
// lists; commits nothing when sorting fails.
void set_possible_values(ModelObject& o, const Value& values);
void set_default_values(ModelObject& o, const Value& values);
// multiValue setter: forceBool, then true when more than one default is held.
void set_multi_value(ModelObject& o, const Value& value);
// Python's sorted() (stable, TypeError for values it cannot order).
std::vector<Value> sorted_values(std::vector<Value> values);
void foreign_ids(ClassInfo& c, std::initializer_list<const char*> names);

// Setters of the audit-software identity (version, subVersion, language,
// architecture): a false value gives "".
Setter audit_software_setter(const char* name);

// Current local time "YYYY-MM-DD HH:MM:SS".
std::string timestamp();
std::string generate_host_key();

logging::Logger& log();

}  // namespace zorv::model::internal
