// The abstract data backend: five base operations per object type
// (insertObject, updateObject, getObjects, getHashes, deleteObjects) with
// coercion, defaults, validation of attributes and filter keys, the existence
// checks of referenced objects and the cascading deletes, all cross-calls
// going through the context backend. Storing is left to a concrete store,
// which implements the four store_ hooks; the base class stores nothing and
// reads an empty list. Same threading as Backend.
#pragma once

#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/object_types.h"
#include "foundation/model/model_object.h"

namespace zorv::backend {

inline constexpr const char* kZorvPasswdFile = "/etc/zorv/passwd";
inline constexpr int64_t kDefaultMaxLogSize = 5000000;
inline constexpr int64_t kDefaultKeepRotatedLogs = 0;

// The log store (log_store.cc).
inline constexpr const char* LOG_DIR = "/var/log/zorv";
inline constexpr int64_t LOG_SIZE_HARD_LIMIT = 10000000;
struct LogType {
  std::string_view name;
  bool needs_object_id;
};
inline constexpr LogType LOG_TYPES[] = {{"bootimage", true}, {"clientconnect", true},
                                        {"instlog", true},   {"zorvconfd", false},
                                        {"userlogin", true}, {"winpe", true}};

class ConfigDataBackend : public Backend {
 public:
  explicit ConfigDataBackend(const Map& options = {}, Backend* context = nullptr);

  std::string class_name() const override { return "ConfigDataBackend"; }

  const std::string& audit_hardware_config_file() const { return audit_hardware_config_file_; }
  const std::string& audit_hardware_config_locales_dir() const { return audit_hardware_locales_; }
  const std::string& passwd_file() const { return passwd_file_; }
  // The option depotid (or serverid), else this host's fully qualified name
  // (ValueError when that is no host id).
  std::string depot_id() const;
  int64_t max_log_size() const { return max_log_size_; }
  int64_t keep_rotated_logs() const { return keep_rotated_logs_; }
  // Seam for tests: the log store's root directory and the group its files
  // get (default LOG_DIR and ZORV_ADMIN_GROUP).
  void set_log_store(std::string dir, std::string group) {
    log_dir_ = std::move(dir);
    log_group_ = std::move(group);
  }

  // BackendBadValueError "Class {Class} has no attribute '{attribute}'".
  static void _testFilterAndAttributes(const model::ClassInfo& cls, const Value& attributes,
                                       const Map& filter);
  // ValueError "Attributes for hardware class '...' not found, please check hwaudit.conf".
  static void _checkHardwareClass(const ModelObject& record);

 protected:
  // The store: the object has passed coercion and the checks (insert,
  // update), the cascades have run (delete). Deleting a record that is not
  // there is no error.
  virtual void store_insert(const ObjectType& type, const ObjectPtr& object) {}
  virtual void store_update(const ObjectType& type, const ObjectPtr& object) {}
  virtual std::vector<ObjectPtr> store_get(const ObjectType& type,
                                           const std::vector<std::string>& attributes,
                                           const Map& filter) {
    return {};
  }
  virtual void store_delete(const ObjectType& type, const std::vector<ObjectPtr>& objects) {}

  bool integrity_checks();

 private:
  void add_type_methods(const ObjectType& type);
  void add_log_methods();          // log_store.cc
  void add_credentials_methods();  // user_credentials.cc
  void rotate_log(const std::string& path, bool append, size_t new_bytes);
  std::string log_group() const;
  void insert_checks(const ObjectType& type, ModelObject& object);
  void update_checks(const ObjectType& type, ModelObject& object);
  void delete_cascade(const ObjectType& type, const std::vector<ObjectPtr>& objects);
  // The context's getObjects of `prefix` and deleteObjects of what it returned.
  void cascade(const std::string& prefix, const Map& filter);

  std::string audit_hardware_config_file_ = "/etc/zorv/hwaudit/zorvhwaudit.conf";
  std::string audit_hardware_locales_ = "/etc/zorv/hwaudit/locales";
  std::string passwd_file_ = kZorvPasswdFile;
  std::string depot_id_;
  int64_t max_log_size_ = kDefaultMaxLogSize;
  int64_t keep_rotated_logs_ = kDefaultKeepRotatedLogs;
  std::string log_dir_ = LOG_DIR;
  std::string log_group_;
};

// Helpers for code that calls the vocabulary by name.
std::vector<ObjectPtr> object_list(const Value& result);
Value object_values(const std::vector<ObjectPtr>& objects);
// backend.<prefix>_getObjects(attributes, **filter).
std::vector<ObjectPtr> get_objects(Backend& backend, const std::string& prefix,
                                   const Map& filter = {},
                                   const std::vector<std::string>& attributes = {});

}  // namespace zorv::backend
