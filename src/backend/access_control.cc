#include "backend/access_control.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "backend/config_data_backend.h"
#include "backend/ldap_authentication.h"
#include "backend/object_types.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/wire.h"
#include "foundation/text/pattern.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/keyed_mutex.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

AuthModulePtr builtin_chooser(const std::optional<std::string>& pam_service) {
  return chooseDefaultAuthModule(pam_service, formats::ZORV_CONF_FILE);
}

// What every access control of the process shares: the chooser of the
// default authentication module and the ACL files parsed so far, by path.
struct Shared {
  Mutex mutex;
  AuthModuleChooser chooser ZORV_GUARDED_BY(mutex) = builtin_chooser;
  std::map<std::string, std::vector<formats::AclRule>> acl_files ZORV_GUARDED_BY(mutex);
};
Shared& shared() {
  static Shared state;
  return state;
}

// Equal texts, compared in time that depends on the length only.
bool secret_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One lock per host id around check, clear and write of a one-time password;
// host ids come from logins, so an entry lives only while a login needs it.
KeyedMutex& host_locks() {
  static KeyedMutex locks;
  return locks;
}

const Pattern& pattern_of(const std::shared_ptr<const void>& compiled) {
  return *static_cast<const Pattern*>(compiled.get());
}

std::vector<std::string> texts(const Value& value) {
  std::vector<std::string> out;
  if (value.is_list()) {
    for (const auto& v : value.as_list()) out.push_back(v.is_string() ? v.as_string() : v.str());
  } else if (value.is_string()) {
    out.push_back(value.as_string());
  }
  return out;
}

AclEntryRule entry_from_value(const Value& value) {
  if (!value.is_map()) throw BackendConfigurationError("Bad acl entry: " + value.repr());
  const Map& m = value.as_map();
  AclEntryRule entry;
  if (const Value* t = m.get("type")) entry.type = t->is_string() ? t->as_string() : t->str();
  if (const Value* v = m.get("ids")) entry.ids = texts(*v);
  if (const Value* v = m.get("allowAttributes")) entry.allowAttributes = texts(*v);
  if (const Value* v = m.get("denyAttributes")) entry.denyAttributes = texts(*v);
  return entry;
}

std::vector<formats::AclRule> read_acl_file(const std::string& path) {
  Shared& state = shared();
  MutexLock guard(state.mutex);
  auto it = state.acl_files.find(path);
  if (it != state.acl_files.end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw BackendIOError("Acl file '" + path + "' not found");
  try {
    formats::BackendACLFile file{Value(path)};
    auto rules = file.parse();
    return state.acl_files.emplace(path, std::move(rules)).first->second;
  } catch (const Exception& e) {
    log().error("Failed to load acl file '{}': {}", path, e.message());
    throw BackendConfigurationError("Failed to load acl file '" + path + "': " + e.message());
  }
}

bool is_hostkey_name(const std::string& name) {
  static const Pattern fqdn(R"(^[^.]+\.[^.]+\.[^ \t\n\r\f\x0b]+$)");
  static const Pattern mac(R"(^[a-fA-F0-9]{2}(:[a-fA-F0-9]{2}){5}$)");
  return fqdn.search(name).has_value() || mac.search(name).has_value();
}

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// Parameters that name hosts (or a host's objects) by id: under an own-object
// grant each must name the caller.
const char* const kIdParams[] = {"id",        "objectId",   "hostId",  "clientId",
                                 "depotId",   "serverId",   "hostIds", "clientIds",
                                 "objectIds", "object_ids", "oldId",   "newId"};

bool is_id_param(std::string_view name) {
  for (const char* param : kIdParams)
    if (name == param) return true;
  return false;
}

bool ends_with_read(const std::string& name) {
  for (const char* suffix : {"_getObjects", "_getHashes", "_getIdents"})
    if (name.ends_with(suffix)) return true;
  return false;
}

[[noreturn]] void deny(const std::string& method, const UserStore& store,
                       const std::string& why = "") {
  std::string text =
      "Access to method '" + method + "' denied for user '" + store.username.value_or("None") + "'";
  if (!why.empty()) text += ": " + why;
  throw BackendPermissionDeniedError(text);
}

}  // namespace

bool AuthModule::user_is_admin(const std::string& username) {
  return get_groupnames(username).contains(get_admin_groupname());
}

bool AuthModule::user_is_read_only(const std::string& username,
                                   const std::optional<std::set<std::string>>& forced) {
  std::set<std::string> groups = forced ? *forced : get_groupnames(username);
  std::set<std::string> read_only = get_read_only_groupnames();
  for (const auto& g : groups)
    if (read_only.contains(g)) return true;
  return false;
}

void setDefaultAuthModuleChooser(AuthModuleChooser chooser) {
  Shared& state = shared();
  MutexLock guard(state.mutex);
  state.chooser = chooser ? std::move(chooser) : AuthModuleChooser(builtin_chooser);
}

BackendAccessControl::BackendAccessControl(BackendPtr backend, const Map& options,
                                           AccessControlSetup setup)
    : Backend(Map{}),
      backend_(std::move(backend)),
      module_(std::move(setup.auth_module)),
      store_factory_(std::move(setup.user_store)) {
  if (!backend_) throw BackendAuthenticationError("No backend specified");
  if (dynamic_cast<BackendAccessControl*>(backend_.get()))
    throw BackendConfigurationError("Cannot use BackendAccessControl instance as backend");
  context_ = setup.context ? setup.context : backend_.get();

  Value acl_value;
  std::string acl_file;
  std::optional<std::string> pam_service, username, password;
  std::optional<std::vector<std::string>> force_groups;
  for (const auto& [key, value] : options) {
    std::string option = unicode_lower(key);
    if (option == "acl") {
      acl_value = value;
    } else if (option == "aclfile") {
      if (value.is_string()) acl_file = value.as_string();
    } else if (option == "pamservice") {
      if (value.is_string()) pam_service = value.as_string();
    } else if (option == "username") {
      if (value.is_string()) username = value.as_string();
    } else if (option == "password") {
      if (value.is_string()) password = value.as_string();
    } else if (option == "forcegroups") {
      if (value.is_list()) force_groups = texts(value);
    }
  }
  if (!module_) {
    AuthModuleChooser chooser;
    {
      Shared& state = shared();
      MutexLock guard(state.mutex);
      chooser = state.chooser;
    }
    if (chooser) {
      try {
        module_ = chooser(pam_service);
      } catch (const Exception& e) {
        log().debug("No user authentication module: {}", e.message());
      }
    }
  }

  methods_.set(make_descriptor("accessControl_authenticated", {}),
               [this](CallArgs&) { return Value(user_store().authenticated); });
  methods_.set(make_descriptor("accessControl_userIsAdmin", {}),
               [this](CallArgs&) { return Value(user_store().isAdmin); });
  methods_.set(make_descriptor("accessControl_userIsReadOnlyUser", {}),
               [this](CallArgs&) { return Value(user_store().isReadOnly); });
  methods_.set(make_descriptor("accessControl_getUserGroups", {}), [this](CallArgs&) {
    const auto& groups = user_store().userGroups;
    return Value(std::vector<Value>(groups.begin(), groups.end()));
  });

  std::vector<std::pair<std::string, std::vector<AclEntryRule>>> rules;
  if (acl_value.is_list()) {
    for (const auto& rule : acl_value.as_list()) {
      if (!rule.is_list() || rule.as_list().size() != 2 || !rule.as_list()[0].is_string())
        throw BackendConfigurationError("Bad acl rule: " + rule.repr());
      std::vector<AclEntryRule> entries;
      for (const auto& e : rule.as_list()[1].as_list()) entries.push_back(entry_from_value(e));
      rules.emplace_back(rule.as_list()[0].as_string(), std::move(entries));
    }
  }
  if (!acl_file.empty()) {
    rules.clear();
    for (const auto& [pattern, entries] : read_acl_file(acl_file)) {
      std::vector<AclEntryRule> converted;
      for (const auto& e : entries)
        converted.push_back({e.type, e.ids, e.allowAttributes, e.denyAttributes});
      rules.emplace_back(pattern, std::move(converted));
    }
    log().debug("Read acl from file {}: {} rules", acl_file, rules.size());
  }
  if (rules.empty()) {
    std::string admin = module_ ? module_->get_admin_groupname() : formats::ZORV_ADMIN_GROUP();
    rules.push_back({".*", {AclEntryRule{"sys_group", {admin}, {}, {}}}});
  }
  for (auto& [pattern, entries] : rules) {
    std::shared_ptr<const void> compiled;
    try {
      compiled = std::make_shared<const Pattern>(pattern);
    } catch (const Exception& e) {
      throw BackendConfigurationError("Bad acl pattern '" + pattern + "': " + e.message());
    }
    // Every decision compares the ids lower-cased: do it once here.
    for (auto& entry : entries)
      for (auto& id : entry.ids) id = unicode_lower(id);
    acl_.push_back(Rule{pattern, std::move(compiled), std::move(entries)});
  }
  add_forwarded_methods();
  if (username && password && !username->empty() && !password->empty())
    authenticate(*username, *password, force_groups);
}

// What the decision needs to know of one method, found once from its name
// and parameters: the objects the data layer builds from its arguments, the
// parameters that name hosts, and how its results are filtered.
struct BackendAccessControl::MethodGuard {
  // The object type the method's name begins with, or null.
  const ObjectType* type = nullptr;
  // A typed create: the object is built from the named arguments.
  const TypedCreate* create = nullptr;
  // Parameters the data layer turns into objects of `type`: name, several.
  std::vector<std::pair<std::string, bool>> object_params;
  bool read = false;    // getObjects, getHashes or getIdents: results are filtered
  bool idents = false;  // getIdents

  const bool* takes_objects(const std::string& param) const {
    for (const auto& [name, several] : object_params)
      if (name == param) return &several;
    return nullptr;
  }
};

// Whose objects the caller may handle under an own-object grant.
struct BackendAccessControl::Ownership {
  std::string me;                                // the caller's name (a host's id)
  const model::ClassInfo* host_class = nullptr;  // the class the caller logged in as
  bool writing = false;                          // objects that are handed down to be stored
  // Every host the call names is the caller: plain maps it returns are the caller's.
  bool confined = false;
  // getIdents: the type whose host attribute an ident map holds.
  const ObjectType* idents = nullptr;

  // One object (or its map form) belongs to the caller: the host attribute of
  // its class names the caller. Maps without a class are the caller's only
  // when the call was confined to the caller (idents: by the type's host
  // attribute).
  bool owns(const model::ClassInfo* cls, const Map& map) const {
    if (!cls)
      if (const Value* type = map.get("type"); type && type->is_string())
        cls = model::find_class(type->as_string());
    const ObjectType* type = cls ? find_object_type(cls->backend_method_prefix) : idents;
    if (!type) return confined;
    if (type->host_attribute.empty()) return false;
    const Value* host = map.get(type->host_attribute);
    if (!host || !host->is_string() || host->as_string().empty() || host->as_string() != me)
      return false;
    // A product group's members are products, whatever their ids look like.
    if (type->prefix == "objectToGroup") {
      const Value* group_type = map.get("groupType");
      if (!group_type || *group_type != Value("HostGroup")) return false;
    }
    // A host written under an own-object grant stays what it logged in as: a
    // client does not store itself as a depot server (which logs in as an
    // administrator).
    if (writing && type->prefix == "host" && (!cls || cls != host_class)) return false;
    return true;
  }
};

BackendAccessControl::MethodGuard BackendAccessControl::guard_of(const MethodDescriptor& method) {
  MethodGuard guard;
  const std::string& name = method.name;
  size_t cut = name.find('_');
  if (cut != std::string::npos) guard.type = find_object_type(name.substr(0, cut));
  if (guard.type) {
    for (const auto& param : method.params) {
      if (param.name == guard.type->one()) guard.object_params.emplace_back(param.name, false);
      if (param.name == guard.type->many()) guard.object_params.emplace_back(param.name, true);
    }
    for (const TypedCreate& create : guard.type->creates)
      if (create.method == name) guard.create = &create;
  }
  guard.read = ends_with_read(name);
  guard.idents = name.ends_with("_getIdents");
  return guard;
}

void BackendAccessControl::add_forwarded_methods() {
  // Every public method of the wrapped backend goes through the decision.
  for (const auto& [name, method] : backend_->methods().entries()) {
    if (!is_public(method->descriptor)) continue;
    int rule = -1;
    for (size_t r = 0; r < acl_.size() && rule < 0; ++r)
      if (pattern_of(acl_[r].compiled).search(name)) rule = static_cast<int>(r);
    methods_.set(method->descriptor, [this, descriptor = method->descriptor, rule,
                                      guard = guard_of(method->descriptor)](CallArgs& args) {
      return decide(descriptor, guard, rule, args);
    });
  }
}

UserStore& BackendAccessControl::user_store() {
  return store_factory_ ? store_factory_() : own_store_;
}

void BackendAccessControl::authenticate(const std::string& username, const std::string& password,
                                        const std::optional<std::vector<std::string>>& forceGroups,
                                        const std::optional<std::string>& auth_type) {
  std::string type = auth_type                   ? *auth_type
                     : is_hostkey_name(username) ? "zorv-hostkey"
                                                 : "auth-module";
  UserStore& store = user_store();
  // Nothing of an earlier login survives a new attempt.
  store = UserStore{};
  store.username = username;
  store.password = password;
  auth_type_ = type;
  if (username.empty()) throw BackendAuthenticationError("No username specified");
  if (password.empty()) throw BackendAuthenticationError("No password specified");
  try {
    if (type == "zorv-hostkey") {
      authenticate_host(store, username, password);
    } else if (type == "zorv-passwd") {
      authenticate_passwd(store, username, password);
    } else if (type == "auth-module") {
      authenticate_module(store, username, password, forceGroups);
    } else {
      throw BackendAuthenticationError("Invalid auth type " + type);
    }
  } catch (const Exception& e) {
    store.authenticated = false;
    store.isAdmin = false;
    store.isReadOnly = false;
    store.userGroups.clear();
    store.host.reset();
    log().debug("Authentication failed: {}", e.message());
    throw BackendAuthenticationError(e.message() + " (auth_type=" + type + ")");
  }
}

void BackendAccessControl::authenticate_host(UserStore& store, const std::string& given,
                                             const std::string& password) {
  std::string username = unicode_lower(given);
  static const Pattern mac(R"(^[a-fA-F0-9]{2}(:[a-fA-F0-9]{2}){5}$)");
  Map filter;
  if (mac.search(username)) {
    log().debug("Trying to authenticate by mac address and zorv host key");
    filter.set("hardwareAddress", username);
  } else {
    while (!username.empty() && username.back() == '.') username.pop_back();
    log().debug("Trying to authenticate by host id and zorv host key");
    filter.set("id", username);
  }
  if (!context_->has_method("host_getObjects"))
    throw BackendUnaccomplishableError(
        "Passed backend has no method 'host_getObjects', cannot authenticate host '" + username +
        "'");
  Value hosts = context_->call("host_getObjects", filter);
  if (!hosts.is_list() || hosts.as_list().empty() || !hosts.as_list()[0].is_object())
    throw BackendMissingDataError("Host '" + username + "' not found in backend " +
                                  context_->text_form());
  ObjectPtr host = hosts.as_list()[0].as_object();
  std::string host_id = host->get("id").is_string() ? host->get("id").as_string() : username;
  store.username = host_id;
  const Value& key = host->get("zorvHostKey");
  if (!key.is_string() || key.as_string().empty())
    throw BackendMissingDataError("ZorvHostKey not found for host '" + username + "'");
  if (secret_equal(password, key.as_string())) {
    log().info("Host '{}' authenticated by host key", host_id);
  } else {
    bool by_otp = false;
    if (host->is_instance_of("ZorvClient")) {
      KeyedMutexLock guard(host_locks(), host_id);
      // Read again under the lock: another login may have used it meanwhile.
      Value fresh = context_->call("host_getObjects", Map{{"id", host_id}});
      ObjectPtr current =
          fresh.is_list() && !fresh.as_list().empty() && fresh.as_list()[0].is_object()
              ? fresh.as_list()[0].as_object()
              : host;
      const Value& otp =
          current->has("oneTimePassword") ? current->get("oneTimePassword") : Value();
      if (otp.is_string() && !otp.as_string().empty() && secret_equal(password, otp.as_string())) {
        auto updated = current->clone();
        updated->set("oneTimePassword", Value(""));
        context_->call("host_updateObject", Map{{"host", Value(updated)}});
        log().info("Host '{}' authenticated by onetime password", host_id);
        host = updated;
        by_otp = true;
      }
    }
    if (!by_otp)
      throw BackendAuthenticationError("Authentication of host '" + host_id + "' failed");
  }
  store.host = host;
  store.authenticated = true;
  store.isAdmin = host->is_instance_of("ZorvDepotserver");
  store.isReadOnly = false;
}

void BackendAccessControl::authenticate_passwd(UserStore& store, const std::string& username,
                                               const std::string& password) {
  Value credentials = context_->call("user_getCredentials", Map{{"username", username}});
  const Value* stored = credentials.is_map() ? credentials.as_map().get("password") : nullptr;
  if (!stored || !stored->is_string() || stored->as_string().empty() ||
      !secret_equal(password, stored->as_string()))
    throw BackendAuthenticationError("Authentication failed for user " + username);
  store.authenticated = true;
}

void BackendAccessControl::authenticate_module(
    UserStore& store, const std::string& username, const std::string& password,
    const std::optional<std::vector<std::string>>& forceGroups) {
  AuthModulePtr instance = module_ ? module_->get_instance() : nullptr;
  if (!instance) throw BackendAuthenticationError("Authentication module unavailable");
  log().debug("Trying to authenticate by user authentication module");
  try {
    instance->authenticate(username, password);
  } catch (const Exception& e) {
    throw BackendAuthenticationError("Authentication failed for user '" + username +
                                     "': " + e.message());
  }
  std::optional<std::set<std::string>> forced;
  if (forceGroups) {
    store.userGroups = *forceGroups;
    forced.emplace(forceGroups->begin(), forceGroups->end());
    log().info("Forced groups for user {}: {}", username, join(*forceGroups, ", "));
  } else {
    auto groups = instance->get_groupnames(username);
    store.userGroups.assign(groups.begin(), groups.end());
  }
  store.isAdmin = instance->user_is_admin(username);
  store.isReadOnly = instance->user_is_read_only(username, forced);
  store.authenticated = true;
  log().info(
      "Authentication successful for user '{}', groups '{}', admin group is '{}', admin: {}, "
      "readonly: {}",
      username, join(store.userGroups, ","), instance->get_admin_groupname(), store.isAdmin,
      store.isReadOnly);
}

Value BackendAccessControl::decide(const MethodDescriptor& method, const MethodGuard& guard,
                                   int rule_index, CallArgs& args) {
  const std::string& name = method.name;
  UserStore& store = user_store();
  if (!store.authenticated) deny(name, store);
  if (rule_index < 0) deny(name, store);
  // A client host gets only the depot share user's credentials (the method's
  // default user), and only encrypted under its own key: it needs nothing
  // else to mount the depot, and any other system user's password would be
  // readable with its own key.
  if (name == "user_getCredentials" && store.host && store.host->is_instance_of("ZorvClient")) {
    const Value& own = store.host->get("id");
    const Value& asked = args.args.size() > 1 ? args.args[1] : Value();
    if (!asked.is_string() || !own.is_string() ||
        unicode_lower(asked.as_string()) != unicode_lower(own.as_string()))
      deny(name, store, "Credentials are handed to a client only under its own key");
    const Value& user = !args.args.empty() ? args.args[0] : Value();
    const std::optional<Value>& share_user =
        method.params.empty() ? std::nullopt : method.params[0].default_value;
    if (!user.is_string() || !share_user || !share_user->is_string() ||
        unicode_lower(user.as_string()) != unicode_lower(share_user->as_string()))
      deny(name, store, "A client gets only the depot share user's credentials");
  }
  const Rule* rule = &acl_[static_cast<size_t>(rule_index)];

  enum class Grant { None, Full, Partial };
  Grant decision = Grant::None;
  std::vector<const AclEntryRule*> granting;
  std::string host_id;
  if (store.host && store.host->get("id").is_string())
    host_id = unicode_lower(store.host->get("id").as_string());
  auto listed = [](const std::vector<std::string>& ids, const std::string& value) {
    for (const auto& id : ids)
      if (id == value) return true;
    return false;
  };
  for (const auto& entry : rule->entries) {
    Grant grant = Grant::None;
    if (entry.type == "all") {
      grant = Grant::Full;
    } else if (entry.type == "zorv_depotserver" || entry.type == "zorv_client") {
      const char* cls = entry.type == "zorv_depotserver" ? "ZorvDepotserver" : "ZorvClient";
      if (store.host && store.host->is_instance_of(cls) &&
          (entry.ids.empty() || listed(entry.ids, host_id)))
        grant = Grant::Full;
    } else if (entry.type == "sys_group") {
      for (const auto& id : entry.ids)
        for (const auto& group : store.userGroups)
          if (id == group) grant = Grant::Full;
    } else if (entry.type == "sys_user") {
      if (store.username && listed(entry.ids, *store.username)) grant = Grant::Full;
    } else if (entry.type == "self") {
      grant = Grant::Partial;
    } else {
      log().error("Unhandled acl entry type: {}", entry.type);
      continue;
    }
    if (grant == Grant::None) continue;
    if (!entry.allowAttributes.empty() || !entry.denyAttributes.empty()) grant = Grant::Partial;
    decision = grant;
    // A full grant needs no list of granting entries (which would cost an
    // allocation on every call).
    if (decision == Grant::Full) break;
    granting.push_back(&entry);
  }
  if (decision == Grant::Full) {
    log().debug("Full access to method {} granted to user {} by acl {}", name,
                store.username.value_or(""), rule->pattern);
    // Same descriptor below: the bound arguments go on unchanged.
    return backend_->invoke(name, args);
  }
  if (granting.empty()) deny(name, store);
  return decide_partial(method, guard, granting, args);
}

Value BackendAccessControl::decide_partial(const MethodDescriptor& method, const MethodGuard& guard,
                                           const std::vector<const AclEntryRule*>& granting,
                                           CallArgs& args) {
  const std::string& name = method.name;
  UserStore& store = user_store();
  Ownership own;
  own.me = store.username.value_or("");
  own.host_class = store.host ? &store.host->cls() : nullptr;
  own.writing = !guard.read;

  Map named;
  for (size_t i = 0; i < method.params.size() && i < args.args.size(); ++i)
    named.set(method.params[i].name, args.args[i]);
  if (method.varargs && !args.varargs.empty()) named.set(*method.varargs, Value(args.varargs));
  for (const auto& [key, value] : args.keywords) named.set(key, value);

  // Own-object grants: a method that writes or acts may only name the
  // caller, in every parameter that names a host; one that names no host and
  // takes no objects cannot be confined to the caller at all. (Reads are
  // confined by filtering their results.)
  bool only_self = true;
  for (const AclEntryRule* entry : granting) only_self = only_self && entry->type == "self";
  if (only_self && !guard.read) {
    // Nothing of a type whose records belong to no host is anybody's own.
    if (guard.type && guard.type->host_attribute.empty())
      deny(name, store, "Only own objects may be named");
    bool named_host = false;
    for (const auto& [param, value] : named) {
      if (!is_id_param(param)) continue;
      named_host = true;
      std::vector<Value> items = value.is_list() ? value.as_list() : std::vector<Value>{value};
      if (items.empty()) deny(name, store, "Only own objects may be named");
      for (const auto& item : items)
        if (!item.is_string() || item.as_string().empty() || item.as_string() != own.me)
          deny(name, store, "Only own objects may be named");
    }
    if (!named_host && guard.object_params.empty())
      deny(name, store, "Only own objects may be named");
    own.confined = named_host;
  }

  if (named.empty()) {
    log().info("Access to method {} denied: No allowed param supplied", name);
    deny(name, store, "No allowed param supplied");
  }
  log().info("Filtering objects by acls");
  // Every grant is decided on the objects the data layer will build from the
  // arguments (texts, maps and objects alike, by the same conversion), and
  // those objects are what is handed down: what was checked is what is
  // written.
  Map filtered;
  std::string ident_form;
  try {
    for (const auto& [param, value] : named) {
      if (const bool* several = guard.takes_objects(param)) {
        const model::ClassInfo& cls = guard.type->cls();
        std::vector<ObjectPtr> objects;
        if (*several)
          objects = model::forceObjectClassList(value, cls);
        else
          objects.push_back(model::forceObjectClass(value, cls));
        if (objects.empty()) {
          filtered.set(param, Value::list());
          continue;
        }
        std::vector<Value> kept =
            filter_objects(object_values(objects).as_list(), granting, own, true);
        filtered.set(param, *several ? Value(std::move(kept)) : kept[0]);
        continue;
      }
      bool is_list = value.is_list();
      std::vector<Value> items = is_list ? value.as_list() : std::vector<Value>{value};
      if (items.empty() || !(items[0].is_object() || items[0].is_map())) {
        filtered.set(param, value);
        continue;
      }
      std::vector<Value> kept = filter_objects(items, granting, own, true);
      filtered.set(param, is_list ? Value(std::move(kept)) : kept[0]);
    }
    if (guard.create) {
      // A typed create builds its object from the named arguments as the
      // data layer does; it gets the attributes of the decided object.
      const TypedCreate& create = *guard.create;
      Map hash;
      for (const auto& param : create.mandatory) {
        const Value* given = named.get(param);
        hash.set(param, given ? *given : Value());
      }
      for (const auto& [key, value] : named) {
        bool mandatory = std::find(create.mandatory.begin(), create.mandatory.end(), key) !=
                         create.mandatory.end();
        if (!mandatory && !value.is_null()) hash.set(key, value);
      }
      ObjectPtr built =
          model::from_hash(model::get_object_type(create.class_name), std::move(hash));
      std::vector<Value> kept = filter_objects({Value(built)}, granting, own, true);
      Map decided = kept[0].as_object()->to_hash();
      // The identity comes from the decided object (an ident among the
      // further attributes has been applied to it); the other attributes
      // stay as given where the decided object kept them.
      auto kept_attribute = [&decided](const std::string& attribute) {
        const Value* value = decided.get(attribute);
        return value && !value->is_null();
      };
      Map arguments;
      for (const auto& param : method.params) {
        bool mandatory = std::find(create.mandatory.begin(), create.mandatory.end(), param.name) !=
                         create.mandatory.end();
        const Value* value = mandatory ? decided.get(param.name) : named.get(param.name);
        arguments.set(param.name,
                      value && (mandatory || kept_attribute(param.name)) ? *value : Value());
      }
      if (create.further_attributes)
        for (const auto& [key, value] : named)
          if (!arguments.contains(key) && kept_attribute(key)) arguments.set(key, value);
      filtered = std::move(arguments);
    }
  } catch (const Exception& e) {
    log().info("Access to method {} denied: {}", name, e.message());
    deny(name, store, e.message());
  }

  if (guard.idents) {
    // Every form of ident is filtered: the layer asks for the map form, whose
    // host attribute it can read, keeps the caller's idents and gives them
    // back in the form asked for.
    const Value* asked = named.get("returnType");
    ident_form = forceUnicodeLower(asked ? *asked : Value("unicode"));
    filtered.set("returnType", "dict");
  }
  Value result = backend_->call(name, filtered);
  own.writing = false;
  if (guard.idents) {
    own.idents = guard.type;
    return filter_idents(result, ident_form, granting, own);
  }
  if (result.is_list()) {
    if (result.as_list().empty()) return result;
    const Value& first = result.as_list()[0];
    if (!first.is_object() && !first.is_map()) return result;
    Value out(filter_objects(result.as_list(), granting, own, false));
    return result.is_list_kind(ListKind::Tuple) ? Value(out.as_list(), ListKind::Tuple) : out;
  }
  if (!result.is_object() && !result.is_map()) return result;
  std::vector<Value> out = filter_objects({result}, granting, own, false);
  // A single object that the filter removed entirely: nothing is returned.
  return out.empty() ? Value() : out[0];
}

Value BackendAccessControl::filter_idents(const Value& idents, const std::string& form,
                                          const std::vector<const AclEntryRule*>& entries,
                                          const Ownership& own) {
  std::vector<Value> kept;
  if (!idents.is_list()) return Value(std::move(kept));
  for (const Value& ident : idents.as_list()) {
    if (!ident.is_map()) continue;
    bool counts = false;
    for (const AclEntryRule* entry : entries)
      counts = counts || entry->type != "self" || own.owns(nullptr, ident.as_map());
    if (!counts) continue;
    if (form == "dict" || form == "hash") {
      kept.push_back(ident);
      continue;
    }
    std::vector<Value> values;
    for (const auto& [key, value] : ident.as_map())
      values.emplace_back(value.is_string() ? value.as_string() : value.str());
    if (form == "list" || form == "tuple") {
      kept.emplace_back(std::move(values), form == "list" ? ListKind::List : ListKind::Tuple);
    } else {
      std::string joined;
      for (size_t i = 0; i < values.size(); ++i) joined += (i ? ";" : "") + values[i].as_string();
      kept.emplace_back(std::move(joined));
    }
  }
  size_t before = idents.as_list().size();
  if (kept.size() < before)
    log().warning("{} objects removed by acl, {} objects left", before - kept.size(), kept.size());
  return Value(std::move(kept));
}

std::vector<Value> BackendAccessControl::filter_objects(
    const std::vector<Value>& objects, const std::vector<const AclEntryRule*>& entries,
    const Ownership& own, bool all_removed_is_error) {
  std::vector<Value> kept;
  for (const auto& item : objects) {
    if (!item.is_object() && !item.is_map()) continue;
    ObjectPtr object = item.is_object() ? item.as_object() : nullptr;
    Map map = object ? object->to_hash() : item.as_map();
    std::set<std::string> allowed;
    bool every_attribute = false;
    for (const AclEntryRule* entry : entries) {
      if (entry->type == "self" && !own.owns(object ? &object->cls() : nullptr, map)) continue;
      if (!entry->allowAttributes.empty()) {
        allowed.insert(entry->allowAttributes.begin(), entry->allowAttributes.end());
      } else if (!entry->denyAttributes.empty()) {
        for (const auto& [key, value] : map) {
          bool denied = false;
          for (const auto& d : entry->denyAttributes) denied = denied || d == key;
          if (!denied) allowed.insert(key);
        }
      } else {
        every_attribute = true;
      }
    }
    if (every_attribute) {
      kept.push_back(item);
      continue;
    }
    if (allowed.empty()) continue;
    if (object) {
      allowed.insert("type");
      for (const auto& a : model::mandatory_constructor_args(object->cls())) allowed.insert(a);
    }
    Map reduced;
    for (const auto& [key, value] : map)
      if (allowed.contains(key)) reduced.set(key, value);
    if (object) {
      kept.push_back(Value(model::from_hash(object->cls(), std::move(reduced))));
    } else {
      kept.push_back(Value(std::move(reduced)));
    }
  }
  size_t before = objects.size();
  if (kept.size() < before)
    log().warning("{} objects removed by acl, {} objects left", before - kept.size(), kept.size());
  if (kept.empty() && all_removed_is_error) throw BackendPermissionDeniedError("Access denied");
  return kept;
}

}  // namespace zorv::backend
