// The manager: builds a whole backend stack from options (a dispatcher or
// one named backend, the extended data layer, access control, the extender)
// and offers every public method of the outermost layer as its own; and the
// factory that builds the manager of a service request, always with access
// control. A manager's method set is fixed when its constructor returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend/access_control.h"
#include "backend/backend.h"
#include "backend/backend_dispatcher.h"

namespace zorv::backend {

// An access-control class the `accesscontrolclass` option may name; the
// layer must be a BackendAccessControl. "BackendAccessControl" is built in.
using AccessControlFactory = std::function<std::shared_ptr<BackendAccessControl>(
    BackendPtr backend, const Map& options, AccessControlSetup setup)>;
void registerAccessControlClass(const std::string& name, AccessControlFactory factory);

class BackendManager : public ExtendedBackend {
 public:
  // Options (names compared without regard to case), merged with
  // default_config(): backend (a name), backendConfigDir, dispatchConfig,
  // dispatchConfigFile, depotBackend, hostControlBackend,
  // hostControlSafeBackend, extensionConfigDir, extensionClass, extend, acl,
  // aclFile, accessControlClass, plus those the layers take (username,
  // password, ...). `backend` is a backend object to build on (in place of a
  // named one). `always_access_control` inserts access control even without
  // an ACL (the default ACL then applies). Configuration faults throw; no
  // manager results.
  explicit BackendManager(const Map& options = {}, AccessControlSetup access = {},
                          bool always_access_control = false, BackendPtr backend = nullptr);

  std::string class_name() const override { return "BackendManager"; }
  BackendAccessControl* backendAccessControl() const { return access_control_; }

  static const Map& default_config();
  // The options a manager builds with: without options the defaults; with an
  // option named exactly "backend" the given ones alone; otherwise each
  // default replaced by the given option of the same name in any case (the
  // default's name form and place kept), then the other given options.
  static Map merge_options(const Map& given);

  // The backend named "jsonrpc" of the dispatcher in the stack, or nullptr.
  BackendPtr get_jsonrpc_backend() const;

  // The configuration "{name}.conf" (name lower-cased) of the backend
  // configuration directory, as the file gives it.
  static BackendConfig _loadBackendConfig(const std::string& name, const std::string& config_dir);
  // The `config` map of the configuration of `name`; a value of another type
  // is refused with BackendConfigurationError.
  static const Map& config_map(const BackendConfig& config, const std::string& name);
  // One backend built from its configuration file.
  static BackendPtr _loadBackend(const std::string& name, const std::string& config_dir,
                                 Backend* context);
  // The options of a layer configured by the backend file `config_name`
  // (such as "hostcontrol"): `options` overlaid by the file's `config` map.
  // A missing or faulty file is logged as "Failed to load configuration for
  // {layer}: {err}" and leaves `options` alone.
  static Map layer_options(const Map& options, const std::string& config_dir,
                           const std::string& config_name, const std::string& layer);

 private:
  struct Stack {
    BackendPtr outer;
    BackendAccessControl* access_control = nullptr;
    std::shared_ptr<BackendDispatcher> dispatcher;
    std::vector<BackendPtr> data;  // get the manager as context
  };
  BackendManager(Stack stack, const Map& options);
  static Stack build(const Map& options, AccessControlSetup access, bool always_access_control,
                     BackendPtr backend);

  BackendAccessControl* access_control_ = nullptr;
  std::shared_ptr<BackendDispatcher> dispatcher_;
};

// The manager a service request needs, always with access control (an empty
// or missing ACL file means the default ACL). postpath ["backend", name]:
// that one backend; ["extend", dir]: the full stack with the extension
// directory `dir` below extensionConfigDir (ValueError unless `dir` is
// letters, digits, "_" and "-"); anything else: the full stack, with the
// depot layer when depotId is not empty.
std::shared_ptr<BackendManager> backendManagerFactory(
    const std::string& user, const std::string& password, const std::string& dispatchConfigFile,
    const std::string& backendConfigDir, const std::string& extensionConfigDir,
    const std::string& aclFile, const std::string& depotId = "",
    const std::vector<std::string>& postpath = {}, AccessControlSetup access = {},
    const Map& further = {});

}  // namespace zorv::backend
