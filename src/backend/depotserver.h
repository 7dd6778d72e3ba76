// The depot layer of a depot server's backend stack: facts about depot files
// (SSH host key, MD5 sums, librsync signatures, deltas and patches, disk
// usage), installing and removing product packages on this depot with every
// change they imply in the configuration data, the files beside packages
// (content, MD5 and zsync files) and the workbench. Operations run on the
// caller's thread; installations and removals of one product on this depot
// take turns within the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/backend.h"

namespace zorv::formats {
class ProductPackageFile;
}

namespace zorv::backend {

class DepotserverBackend;

// Installs and removes product packages for one DepotserverBackend.
class DepotserverPackageManager {
 public:
  // BackendConfigurationError when `backend` is no DepotserverBackend.
  explicit DepotserverPackageManager(Backend& backend);

  void installPackage(const Value& filename, const Value& force = Value(false),
                      const Value& propertyDefaultValues = Value::map({}),
                      const Value& tempDir = Value(), const Value& forceProductId = Value(),
                      const Value& suppressPackageContentFileGeneration = Value(false));
  void uninstallPackage(const Value& productId, const Value& force = Value(false),
                        const Value& deleteFiles = Value(true));
  // Throws BackendUnaccomplishableError for a missing or unfulfilled
  // package dependency of the opened package.
  void checkDependencies(formats::ProductPackageFile& productPackageFile);

 private:
  void install(const Value& filename, const Value& force, const Value& propertyDefaultValues,
               const Value& tempDir, const std::optional<std::string>& forced_id,
               const Value& suppress);
  void cleanup_products(const std::string& product_id);
  void cleanup_client_states(const std::string& product_id,
                             const std::vector<ObjectPtr>& properties);
  DepotserverBackend& backend_;
};

class DepotserverBackend : public ExtendedBackend {
 public:
  // BackendMissingDataError "Depot '{id}' not found in backend" when the
  // context does not know this host.
  DepotserverBackend(BackendPtr backend, const Map& options = {}, Backend* context = nullptr);

  std::string class_name() const override { return "DepotserverBackend"; }
  const std::string& depot_id() const { return depot_id_; }
  DepotserverPackageManager& package_manager() { return *package_manager_; }

  // Seam for tests: the group the layer's files get (FILE_ADMIN_GROUP).
  void set_file_group(std::string group) { file_group_ = std::move(group); }
  // Group FILE_ADMIN_GROUP and mode 0660. Throws OSError/ValueError.
  void set_file_rights(const std::string& path) const;

  // The depot record of this server (BackendMissingDataError without one).
  ObjectPtr depot_record();
  void create_md5sum_file(const std::string& filename, const std::string& target);
  void create_zsync_file(const std::string& filename, const std::string& target);
  std::string build_package(const Value& package_dir);
  void install_workbench_package(const Value& package_file_or_dir);
  void create_package_content_file(const Value& product_id);

 private:
  void add_methods();
  // The workbench rule: relative to the workbench, links resolved, inside it.
  std::string workbench_path(const Value& path, const char* what);

  std::string depot_id_;
  std::string file_group_;
  std::string ssh_key_file_ = "/etc/ssh/ssh_host_rsa_key.pub";
  std::unique_ptr<DepotserverPackageManager> package_manager_;
};

}  // namespace zorv::backend
