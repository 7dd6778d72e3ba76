// The access-control layer: authenticates one caller (a host by host key or
// one-time password, a user by the password file or an authentication
// module) into a user store, and decides every call by the first ACL rule
// whose pattern is found in the method name: full access, access filtered to
// the caller's own objects or to some attributes, or refusal. Every method
// of the wrapped backend goes through the decision, and nothing is allowed
// before a successful login. The ACL, the module and the method table are
// fixed after construction; a server serving several callers through one
// layer installs a store factory so that each caller sees its own store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "formats/server_config_files.h"
#include "foundation/model/model_object.h"

namespace zorv::backend {

struct UserStore {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::vector<std::string> userGroups;
  ObjectPtr host;
  bool authenticated = false;
  bool isAdmin = false;
  bool isReadOnly = false;
};

// What the layer needs of a user authentication module.
class AuthModule {
 public:
  virtual ~AuthModule() = default;
  // A fresh instance for one login.
  virtual std::shared_ptr<AuthModule> get_instance() = 0;
  // Raises on a failed login.
  virtual void authenticate(const std::string& username, const std::string& password) = 0;
  virtual std::set<std::string> get_groupnames(const std::string& username) = 0;
  virtual std::string get_admin_groupname() const = 0;
  virtual std::set<std::string> get_read_only_groupnames() const = 0;
  // The admin group is among the user's groups.
  virtual bool user_is_admin(const std::string& username);
  // One of the forced names (when given), else of the user's groups, is a
  // read-only group.
  virtual bool user_is_read_only(const std::string& username,
                                 const std::optional<std::set<std::string>>& forced);
};
using AuthModulePtr = std::shared_ptr<AuthModule>;

// Builds the module used when none is given. By default the LDAP module when
// the main configuration file configures one, else PAM with the service
// name (chooseDefaultAuthModule); a chooser returning null leaves the layer
// without a module. Setting an empty chooser restores the default.
using AuthModuleChooser =
    std::function<AuthModulePtr(const std::optional<std::string>& pam_service)>;
void setDefaultAuthModuleChooser(AuthModuleChooser chooser);

struct AclEntryRule {
  std::string type;
  std::vector<std::string> ids;
  std::vector<std::string> allowAttributes;
  std::vector<std::string> denyAttributes;
};

struct AccessControlSetup {
  AuthModulePtr auth_module;
  // Yields the current caller's store; null: the layer's own store.
  std::function<UserStore&()> user_store;
  // Host lookups, host updates and credentials; the wrapped backend when null.
  Backend* context = nullptr;
};

class BackendAccessControl : public Backend {
 public:
  // Options (case-insensitive): acl (list of [pattern, entries]), aclfile,
  // pamservice, username, password, forcegroups.
  BackendAccessControl(BackendPtr backend, const Map& options = {}, AccessControlSetup setup = {});

  std::string class_name() const override { return "BackendAccessControl"; }
  const BackendPtr& backend() const { return backend_; }

  UserStore& user_store();
  // The owner's own calls (a scope that ends, the options of the stack) reach
  // the wrapped stack; a caller's calls of these methods are decided like
  // every other method.
  void backend_setOptions(const Value& options) override { backend_->backend_setOptions(options); }
  Map backend_getOptions() override { return backend_->backend_getOptions(); }
  void backend_exit() override { backend_->backend_exit(); }

  void set_user_store(std::function<UserStore&()> factory) { store_factory_ = std::move(factory); }

  // Raises BackendAuthenticationError on failure. Not offered as a service
  // method: a caller must not choose its own groups.
  void authenticate(const std::string& username, const std::string& password,
                    const std::optional<std::vector<std::string>>& forceGroups = std::nullopt,
                    const std::optional<std::string>& auth_type = std::nullopt);
  const std::optional<std::string>& auth_type() const { return auth_type_; }

 private:
  struct Rule {
    std::string pattern;
    std::shared_ptr<const void> compiled;  // Pattern
    std::vector<AclEntryRule> entries;
  };
  void authenticate_host(UserStore& store, const std::string& username,
                         const std::string& password);
  void authenticate_passwd(UserStore& store, const std::string& username,
                           const std::string& password);
  void authenticate_module(UserStore& store, const std::string& username,
                           const std::string& password,
                           const std::optional<std::vector<std::string>>& forceGroups);
  struct MethodGuard;
  struct Ownership;
  static MethodGuard guard_of(const MethodDescriptor& method);
  // `rule`: index of the first rule whose pattern is found in the name (the
  // ACL is fixed, so it is found once per method), -1 for none.
  Value decide(const MethodDescriptor& method, const MethodGuard& guard, int rule, CallArgs& args);
  Value decide_partial(const MethodDescriptor& method, const MethodGuard& guard,
                       const std::vector<const AclEntryRule*>& granting, CallArgs& args);
  void add_forwarded_methods();
  std::vector<Value> filter_objects(const std::vector<Value>& objects,
                                    const std::vector<const AclEntryRule*>& entries,
                                    const Ownership& own, bool all_removed_is_error);
  Value filter_idents(const Value& idents, const std::string& form,
                      const std::vector<const AclEntryRule*>& entries, const Ownership& own);

  BackendPtr backend_;
  Backend* context_;
  std::vector<Rule> acl_;
  AuthModulePtr module_;
  UserStore own_store_;
  std::function<UserStore&()> store_factory_;
  std::optional<std::string> auth_type_;
};

}  // namespace zorv::backend
