// The layer that completes the method vocabulary over a configuration-data
// backend: per object type getIdents, createObjects, updateObjects, the typed
// create operations and delete, all generated from the type table; the write
// paths of single types go through this layer's own insert and update
// methods, so rules registered later for one name take effect there.
// Same threading as Backend; keeps no locks of its own.
#pragma once

#include <functional>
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

  // Seams for tests: the current time stamped on product states and hardware
  // records, and the choice among the keys a licence may borrow in its pool
  // (called with the number of keys, returns an index).
  void set_clock(std::function<std::string()> clock) { clock_ = std::move(clock); }
  void set_random_index(std::function<size_t(size_t)> pick) { random_index_ = std::move(pick); }

  // configState_getObjects with the generated defaults asked for this one
  // read (the option addConfigStateDefaults is neither read nor changed).
  std::vector<ObjectPtr> config_states(const Value& attributes, const Map& filter,
                                       bool with_defaults);
  // configState_getClientToDepotserver.
  Value client_to_depots(const Value& depot_ids, const Value& client_ids, bool master_only,
                         const Value& product_ids);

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
  // The rules of single names, each group in its own file.
  void add_config_state_methods();   // config_states.cc
  void add_product_methods();        // product_states.cc
  void add_license_audit_methods();  // license_audit.cc
  void add_rename_methods();         // renaming.cc
  bool equals_default(const ModelObject& state);
  void check_depot_id(const ModelObject& state);
  Value write_product_state(const Value& argument, bool update);
  Value license_for_client(const Value& client_id, const Value& pool_id, const Value& product_id,
                           const Value& windows_software_id);
  Value rename_client(const Value& id, const Value& new_id);
  Value rename_depot(const Value& old_id, const Value& new_id);
  std::string now() const { return clock_(); }

  std::function<std::string()> clock_;
  std::function<size_t(size_t)> random_index_;
  Value create_or_update(const ObjectType& type, const Value& objects, bool update_existing);
  Value stored_objects(const ObjectType& type, const std::vector<ObjectPtr>& objects);
  Map key_filter(const ObjectType& type, const ModelObject& object,
                 const std::vector<std::string>& key) const;
};

// The text rewrites of a depot rename. `replace_host_id`: the old id replaced
// where it stands as a whole host name. `replace_url_host`: a URL's host
// component renamed when it is the old id (to the new id) or the old host name
// (to the new host name); the rest of the URL stays.
std::string replace_host_id(const std::string& text, const std::string& old_id,
                            const std::string& new_id);
std::string replace_url_host(const std::string& url, const std::string& old_id,
                             const std::string& new_id);

}  // namespace zorv::backend
