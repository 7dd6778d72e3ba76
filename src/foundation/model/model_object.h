// The configuration object model: one generic ModelObject (class metadata plus
// its attribute values in the class's fixed slots, kept in key order)
// described by one static ClassInfo per class. All 41 classes are tables over
// this object; construction runs the table's steps on an object that already
// has its final class, so base construction calls the setters of the
// most-derived class. Objects are shared by shared_ptr (a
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
struct Cell;
struct Setter;
}  // namespace model

class ModelObject : public std::enable_shared_from_this<ModelObject> {
 public:
  explicit ModelObject(const model::ClassInfo& cls);
  // A new object of class `cls` whose slots live in the same allocation as
  // the object (one allocation instead of two): what decoders use.
  static std::shared_ptr<ModelObject> create(const model::ClassInfo& cls);
  // For create() only: the slots are at `*slots`, set when the storage was
  // allocated.
  class InlineSlots {
    friend class ModelObject;
    explicit InlineSlots(model::Cell*** slots) : slots(slots) {}
    model::Cell*** slots;
  };
  ModelObject(const model::ClassInfo& cls, InlineSlots inline_slots);
  ~ModelObject();
  ModelObject(const ModelObject&) = delete;
  ModelObject& operator=(const ModelObject&) = delete;

  // The attributes in key order as (name, value) pairs; a view that lives no
  // longer than the object and sees its changes.
  class Attributes {
   public:
    using value_type = std::pair<const std::string&, const Value&>;
    class iterator {
     public:
      value_type operator*() const { return o_->entry(i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const iterator& other) const { return i_ == other.i_; }

     private:
      friend class Attributes;
      iterator(const ModelObject* o, size_t i) : o_(o), i_(i) {}
      const ModelObject* o_;
      size_t i_;
    };
    size_t size() const { return o_->order_size(); }
    bool empty() const { return size() == 0; }
    iterator begin() const { return iterator(o_, 0); }
    iterator end() const { return iterator(o_, size()); }
    // Pointer to the value of `name`, or nullptr.
    const Value* get(std::string_view name) const { return o_->find(name); }
    bool contains(std::string_view name) const { return get(name) != nullptr; }
    Map to_map() const;
    operator Map() const { return to_map(); }

   private:
    friend class ModelObject;
    explicit Attributes(const ModelObject* o) : o_(o) {}
    const ModelObject* o_;
  };

  const model::ClassInfo& cls() const { return *cls_; }
  const std::string& class_name() const;
  // True when the object's class is `other` or derives from it.
  bool is_instance_of(const model::ClassInfo& other) const;
  bool is_instance_of(std::string_view class_name) const;

  // Raw attribute access: no coercion. `get` gives null for a missing name.
  Attributes attributes() const { return Attributes(this); }
  const Value& get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  void set_raw(std::string_view name, Value value);
  // Removes the attribute; false when the object has none of that name.
  bool erase(std::string_view name);

  // Calls the setter of `attribute` resolved on this object's class (the
  // coercion of its class table); attributes without a setter store as given.
  void set(std::string_view attribute, const Value& value);
  bool has_setter(std::string_view attribute) const;
  // set() and set_raw() with the lookups already done by the caller: `setter`
  // is cls().setter(attribute) (nullptr for none), `slot` is
  // cls().slot_of(attribute).
  void set_resolved(const model::Setter* setter, std::string_view attribute, const Value& value);
  void set_raw_resolved(int slot, std::string_view name, Value value);
  // Stores `cell` (a reference the object takes over) in slot `slot` of the
  // class: for decoders that hold the cells of coerced values already.
  void put_cell(uint32_t slot, model::Cell* cell);
  // put_cell() for each (slot, cell) pair in turn.
  void put_cells(const std::pair<uint32_t, model::Cell*>* cells, size_t count);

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

  // Called when a construction has finished: the first object of a class to
  // get here gives every later object of its class the key order to follow.
  void learn_key_order() const;

 private:
  // Attribute ids: a slot number of the class, or (from the class's slot
  // count on) the index of an attribute the class does not know, plus that
  // count. The key order is a list of ids: while an object adds its
  // attributes in the order the class's first finished construction did, it
  // only counts along that shared list; any other order gets a list of its own.
  size_t order_size() const {
    return shared_order_ ? shared_count_ : own_order_ ? own_order_->size() : 0;
  }
  uint32_t order_at(size_t i) const {
    return shared_order_ ? (*shared_order_)[i] : (*own_order_)[i];
  }
  Attributes::value_type entry(size_t i) const;
  const Value* find(std::string_view name) const;
  void own_order();
  void append_id(uint32_t id);
  void remove_id(uint32_t id);
  // Stores `cell` (a reference the object takes over) in slot `slot`.
  void put(uint32_t slot, model::Cell* cell);
  void put_extra(std::string_view name, Value value);

  const model::ClassInfo* cls_;
  model::Cell** slots_ = nullptr;  // one per class slot; nullptr: absent
  const std::vector<uint32_t>* shared_order_ = nullptr;
  uint32_t shared_count_ = 0;
  bool inline_slots_ = false;                         // slots_ is part of this object's allocation
  std::unique_ptr<std::vector<uint32_t>> own_order_;  // used when shared_order_ is null
  // Attributes the class has no slot for (added by scripts, further hardware
  // attributes): made only when there are some.
  std::unique_ptr<std::vector<std::pair<std::string, Value>>> extra_;
};

using ObjectPtr = std::shared_ptr<ModelObject>;

}  // namespace zorv
