// A configuration-data store held in memory: the base operations of
// ConfigDataBackend over one table per object type. Store rules: every
// returned object is a copy with all attributes (ident attributes always
// filled); an insert replaces the record with the same key, which is the
// class ident except for productOnDepot (productId, depotId) and
// productOnClient (productId, clientId); an update lays the non-null
// attributes of the given object over the stored record and does nothing
// when there is none; deleting a record that is not there does nothing.
// Reads keep insertion order. Safe to call from any thread (one
// reader/writer lock per store).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/config_data_backend.h"
#include "backend/filter_matcher.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {

class MemoryBackend : public ConfigDataBackend {
 public:
  explicit MemoryBackend(const Map& options = {}, Backend* context = nullptr);
  std::string class_name() const override { return "MemoryBackend"; }

  // Records stored for the type with this prefix.
  size_t count(std::string_view prefix) const;

 protected:
  void store_insert(const ObjectType& type, const ObjectPtr& object) override;
  void store_update(const ObjectType& type, const ObjectPtr& object) override;
  std::vector<ObjectPtr> store_get(const ObjectType& type,
                                   const std::vector<std::string>& attributes,
                                   const Map& filter) override;
  void store_delete(const ObjectType& type, const std::vector<ObjectPtr>& objects) override;

 private:
  // Rows by the text of one attribute. Entries may be stale (a row deleted
  // or changed since): lookups only narrow the rows the filter then tests.
  struct ValueIndex {
    std::string attribute;
    std::unordered_map<std::string, std::vector<size_t>> rows;
    bool usable = true;  // false once a row held no text there
  };
  struct Table {
    std::vector<ObjectPtr> rows;                    // nullptr where a record was deleted
    std::unordered_map<std::string, size_t> index;  // store key -> row
    std::vector<ValueIndex> values;                 // the ident attributes of the type
    size_t dead = 0;
  };
  Table& table(const ObjectType& type) ZORV_REQUIRES_SHARED(mutex_);
  static std::string key_of(const ObjectType& type, const ModelObject& object);
  static void compact(const ObjectType& type, Table& t);
  static void index_row(Table& t, size_t row, const ModelObject* before);
  // Candidate rows for the filter in ascending order, or nullopt for all.
  static std::optional<std::vector<size_t>> candidates(const Table& t,
                                                       const FilterMatcher& matcher);

  mutable SharedMutex mutex_;
  std::vector<Table> tables_ ZORV_GUARDED_BY(mutex_);
};

// A copy of `object` with the same class and attributes (no coercion runs).
ObjectPtr copy_object(const ModelObject& object, bool keep_generated_default = true);

}  // namespace zorv::backend
