// The configuration object model: one generic ModelObject (class metadata plus
// an ordered attribute map) described by one static ClassInfo per class. All
// 41 classes are tables over this object; construction runs the table's steps
// on an object that already has its final class, so base construction calls
// the setters of the most-derived class. Objects are shared by shared_ptr (a
// script and the flow see the same instance). Class metadata is immutable after
// first use and may be read from any thread; an object is not safe for
// concurrent modification.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv {

namespace model {
struct ClassInfo;
}

class ModelObject : public std::enable_shared_from_this<ModelObject> {
 public:
  explicit ModelObject(const model::ClassInfo& cls) : cls_(&cls) {}

  const model::ClassInfo& cls() const { return *cls_; }
  const std::string& class_name() const;
  // True when the object's class is `other` or derives from it.
  bool is_instance_of(const model::ClassInfo& other) const;
  bool is_instance_of(std::string_view class_name) const;

  // Raw attribute access: no coercion. `get` gives null for a missing name.
  const Map& attributes() const { return attrs_; }
  Map& attributes() { return attrs_; }
  const Value& get(std::string_view name) const;
  bool has(std::string_view name) const { return attrs_.contains(name); }
  void set_raw(std::string_view name, Value value);

  // Calls the setter of `attribute` resolved on this object's class (the
  // coercion of its class table); attributes without a setter store as given.
  void set(std::string_view attribute, const Value& value);
  bool has_setter(std::string_view attribute) const;

  // Identity.
  std::vector<std::string> ident_attributes() const;
  std::vector<std::string> ident_values() const;
  std::string ident() const;  // values joined by ";"
  // returnType "list", "tuple", "dict"/"hash" or anything else (joined text).
  Value get_ident(std::string_view return_type = "unicode") const;

  // Non-symmetric equality: `other` is an instance of this object's class,
  // neither is a generated default, idents equal.
  bool equals(const ModelObject& other) const;
  size_t hash() const;
  // The text form "<Class(attr='v', ...)>".
  std::string repr() const;

  void set_defaults();
  void empty_values(const Value& keep_attributes = Value());
  // Throws TypeError "Cannot update instance of A with instance of B".
  void update(const ModelObject& other, bool update_with_none_values = true);
  void set_generated_default(const Value& flag = Value(true));
  bool is_generated_default() const;
  // Throws NotImplementedError "Method clone not implemented" for BaseObject.
  std::shared_ptr<ModelObject> clone(bool ident_only = false) const;

  // Map form: attributes then "type".
  Map to_hash() const;
  // Wire form: map form with top-level dates as ISO text, then "ident".
  Map serialize() const;
  std::string to_json() const;

  // "productVersion-packageVersion" for products and product states.
  std::string version() const;

 private:
  // The attribute `name`, looked up from where the last set_raw found one:
  // constructions set attributes in the order they created them.
  Value* find_attribute(std::string_view name);

  const model::ClassInfo* cls_;
  Map attrs_;
  size_t next_ = 0;  // where find_attribute starts
};

using ObjectPtr = std::shared_ptr<ModelObject>;

}  // namespace zorv
