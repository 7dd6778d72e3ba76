// The manager: builds a whole backend stack from options (a dispatcher or
// one named backend, the extended data layer, access control) and offers
// every public method of the outermost layer as its own; and the factory
// that builds the manager of a service request, always with access control.
#pragma once

#include <string>
#include <vector>

#include "backend/access_control.h"
#include "backend/backend.h"
#include "backend/backend_dispatcher.h"

namespace zorv::backend {

class BackendManager : public ExtendedBackend {
 public:
  // Options as for the layers: backend (a name), dispatchConfig,
  // dispatchConfigFile, backendConfigDir, acl, aclFile, username, password,
  // plus those the layers take. `always_access_control` inserts access control
  // even without an ACL (the default ACL then applies).
  explicit BackendManager(const Map& options = {}, AccessControlSetup access = {},
                          bool always_access_control = false);

  std::string class_name() const override { return "BackendManager"; }
  BackendAccessControl* backendAccessControl() const { return access_control_; }

  // One backend from "{name}.conf" in the backend configuration directory.
  static BackendPtr _loadBackend(const std::string& name, const std::string& config_dir,
                                 Backend* context);

 private:
  struct Stack {
    BackendPtr outer;
    BackendAccessControl* access_control = nullptr;
    std::vector<BackendPtr> data;  // get the manager as context
  };
  BackendManager(Stack stack, const Map& options);
  static Stack build(const Map& options, AccessControlSetup access, bool always_access_control);

  BackendAccessControl* access_control_ = nullptr;
};

// The manager a service request needs. postpath ["backend", name]: that one
// backend under access control; anything else: the full stack.
std::shared_ptr<BackendManager> backendManagerFactory(
    const std::string& user, const std::string& password, const std::string& dispatchConfigFile,
    const std::string& backendConfigDir, const std::string& aclFile,
    const std::vector<std::string>& postpath = {}, AccessControlSetup access = {},
    const Map& further = {});

}  // namespace zorv::backend
