// The layer that completes the method vocabulary over a configuration-data
// backend: per object type getIdents, createObjects, updateObjects, the typed
// create operations and delete, all generated from the type table; the write
// paths of single types go through this layer's own insert and update
// methods, so rules registered later for one name take effect there.
// Same threading as Backend; keeps no locks of its own.
#pragma once

#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/object_types.h"
#include "foundation/model/model_object.h"

namespace zorv::backend {

class ExtendedConfigDataBackend : public ExtendedBackend {
 public:
  ExtendedConfigDataBackend(BackendPtr config_data_backend, bool overwrite = true,
                            const Map& options = {}, Backend* context = nullptr);

  std::string class_name() const override { return "ExtendedConfigDataBackend"; }
  // "<ExtendedConfigDataBackend(configDataBackend=<...>)>"
  std::string text_form() const override;

 protected:
  bool option_on(std::string_view name);
  // The write paths of createObjects and updateObjects.
  void insert(const ObjectType& type, const ObjectPtr& object);
  void update(const ObjectType& type, const ObjectPtr& object);
  // updateObjects: true when a stored record with the object's key exists
  // (a generated default alone does not count: updating it would write nothing).
  bool exists(const ObjectType& type, const ModelObject& object);

 private:
  void add_type_methods(const ObjectType& type);
  Value create_or_update(const ObjectType& type, const Value& objects, bool update_existing);
  Value stored_objects(const ObjectType& type, const std::vector<ObjectPtr>& objects);
  Map key_filter(const ObjectType& type, const ModelObject& object,
                 const std::vector<std::string>& key) const;
};

}  // namespace zorv::backend
