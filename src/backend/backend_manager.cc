#include "backend/backend_manager.h"

#include <cctype>
#include <filesystem>
#include <map>

#include "backend/backend_extender.h"
#include "backend/extended_config_data_backend.h"
#include "backend/server_layers.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/mutex.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

bool not_empty(const Value& value) { return !value.is_null() && value.truthy(); }

// Letters, digits, "_" and "-" only: such a name cannot leave its directory.
bool is_safe_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// The access control classes registered by name.
struct Registry {
  Mutex mutex;
  std::map<std::string, AccessControlFactory> classes ZORV_GUARDED_BY(mutex);
};
Registry& access_control_classes() {
  static Registry registry;
  return registry;
}

AccessControlFactory find_access_control_class(const std::string& name) {
  if (name.empty() || name == "BackendAccessControl") {
    return [](BackendPtr backend, const Map& options, AccessControlSetup setup) {
      return std::make_shared<BackendAccessControl>(std::move(backend), options, std::move(setup));
    };
  }
  Registry& registry = access_control_classes();
  MutexLock guard(registry.mutex);
  auto it = registry.classes.find(name);
  if (it == registry.classes.end())
    throw BackendConfigurationError("Access control class '" + name + "' not registered");
  return it->second;
}

}  // namespace

void registerAccessControlClass(const std::string& name, AccessControlFactory factory) {
  Registry& registry = access_control_classes();
  MutexLock guard(registry.mutex);
  registry.classes[name] = std::move(factory);
}

const Map& BackendManager::default_config() {
  static const Map defaults{{"dispatchConfigFile", "/etc/zorv/backendManager/dispatch.conf"},
                            {"backendConfigDir", "/etc/zorv/backends"},
                            {"extensionConfigDir", "/etc/zorv/backendManager/extend.d"},
                            {"depotBackend", false},
                            {"hostControlBackend", true},
                            {"hostControlSafeBackend", true}};
  return defaults;
}

Map BackendManager::merge_options(const Map& given) {
  if (given.empty()) return default_config();
  if (given.contains("backend")) return given;
  Map options = default_config();
  for (const auto& [key, value] : given) {
    bool replaced = false;
    for (auto& [have, old] : options) {
      if (unicode_lower(have) == unicode_lower(key)) {
        old = value;
        replaced = true;
      }
    }
    if (!replaced) options.set(key, value);
  }
  return options;
}

BackendConfig BackendManager::_loadBackendConfig(const std::string& name,
                                                 const std::string& config_dir) {
  if (config_dir.empty()) throw BackendConfigurationError("Backend config dir not given");
  std::error_code ec;
  if (!std::filesystem::is_directory(config_dir, ec))
    throw BackendConfigurationError("Backend config dir '" + config_dir + "' not found");
  if (!is_safe_name(name)) throw ValueError("Bad backend config name '" + name + "'");
  std::string file = (std::filesystem::path(config_dir) / (unicode_lower(name) + ".conf")).string();
  return loadBackendConfig(file);
}

const Map& BackendManager::config_map(const BackendConfig& config, const std::string& name) {
  if (!config.config.is_map())
    throw BackendConfigurationError("Bad type for 'config' var in backend config file for '" +
                                    name + "': has to be dict");
  return config.config.as_map();
}

BackendPtr BackendManager::_loadBackend(const std::string& name, const std::string& config_dir,
                                        Backend* context) {
  BackendConfig config = _loadBackendConfig(name, config_dir);
  if (config.module.empty())
    throw BackendConfigurationError("No module defined in backend config file for '" + name + "'");
  BackendKindFactory factory = findBackendKind(config.module);
  if (!factory)
    throw BackendConfigurationError("No backend class registered for module '" + config.module +
                                    "' (backend config file for '" + name + "')");
  Map options = config_map(config, name);
  options.set("name", name);
  return factory(options, context);
}

Map BackendManager::layer_options(const Map& options, const std::string& config_dir,
                                  const std::string& config_name, const std::string& layer) {
  try {
    BackendConfig config = _loadBackendConfig(config_name, config_dir);
    Map merged = options;
    for (const auto& [key, value] : config_map(config, config_name))
      if (key != "name") merged.set(key, value);
    return merged;
  } catch (const Exception& e) {
    log().error("Failed to load configuration for {}: {}", layer, e.what());
    return options;
  }
}

BackendManager::Stack BackendManager::build(const Map& given, AccessControlSetup access,
                                            bool always_access_control, BackendPtr backend) {
  model::copy_from_hash = true;
  Map options = merge_options(given);

  // Read in map order, so that a later `extend` overrides the switch an
  // extension directory or class turned on.
  std::string config_dir, backend_name, access_control_class;
  bool dispatch = false, depot = false, extend = false, extender = false, acl = false;
  ServerLayers server_layers;
  for (const auto& [key, value] : options) {
    std::string option = unicode_lower(key);
    if (option == "backend") {
      if (value.is_string()) backend_name = value.as_string();
    } else if (option == "backendconfigdir") {
      config_dir = value.is_null() ? "" : forceUnicode(value);
    } else if (option == "dispatchconfig" || option == "dispatchconfigfile") {
      dispatch = dispatch || not_empty(value);
    } else if (option == "depotbackend") {
      depot = server_layers.depot = forceBool(value);
    } else if (option == "hostcontrolbackend") {
      server_layers.host_control = forceBool(value);
    } else if (option == "hostcontrolsafebackend") {
      server_layers.host_control_safe = forceBool(value);
    } else if (option == "extensionconfigdir" || option == "extensionclass") {
      if (not_empty(value)) extender = extend = true;
    } else if (option == "extend") {
      extend = forceBool(value);
    } else if (option == "acl" || option == "aclfile") {
      acl = acl || not_empty(value);
    } else if (option == "accesscontrolclass") {
      access_control_class = value.is_null() ? "" : forceUnicode(value);
    }
  }
  options.erase("backend");

  Stack stack;
  BackendPtr current = std::move(backend);
  bool extended = false;
  if (dispatch) {
    // The dispatcher takes the place of a named or given backend, so a named
    // one is not loaded at all.
    log().info("* BackendManager is creating BackendDispatcher");
    auto dispatcher = std::make_shared<BackendDispatcher>(options);
    extended = dispatcher->is_extended_config_data_backend();
    for (const auto& name : dispatcher->dispatcher_getBackendNames())
      stack.data.push_back(dispatcher->backend(name));
    stack.data.push_back(dispatcher);
    stack.dispatcher = dispatcher;
    current = dispatcher;
  } else if (!backend_name.empty()) {
    log().info("* BackendManager is loading backend '{}'", backend_name);
    current = _loadBackend(backend_name, config_dir, nullptr);
    stack.data.push_back(current);
  } else if (current) {
    stack.data.push_back(current);
  } else {
    throw BackendConfigurationError("Neither backend nor dispatch config given");
  }

  if (extend || depot) {
    if (extended) {
      log().info("* BackendManager is using BackendDispatcher as ExtendedConfigDataBackend");
    } else {
      log().info("* BackendManager is creating ExtendedConfigDataBackend");
      current = std::make_shared<ExtendedConfigDataBackend>(current, true, options);
    }
  }
  current = add_server_layers(current, options, config_dir, server_layers);
  if (always_access_control || acl) {
    AccessControlFactory factory = find_access_control_class(access_control_class);
    log().info("* BackendManager is creating {}",
               access_control_class.empty() ? "BackendAccessControl" : access_control_class);
    auto layer = factory(current, options, std::move(access));
    if (!layer) throw BackendConfigurationError("Access control class built no layer");
    stack.access_control = layer.get();
    current = layer;
  }
  if (extender) {
    log().info("* BackendManager is creating BackendExtender");
    current = std::make_shared<BackendExtender>(current, options);
  }
  stack.outer = current;
  return stack;
}

BackendManager::BackendManager(const Map& options, AccessControlSetup access,
                               bool always_access_control, BackendPtr backend)
    : BackendManager(build(options, std::move(access), always_access_control, std::move(backend)),
                     options) {}

BackendManager::BackendManager(Stack stack, const Map& options)
    : ExtendedBackend(stack.outer, true),
      access_control_(stack.access_control),
      dispatcher_(std::move(stack.dispatcher)) {
  // Cross-calls of the data backends pass through the whole stack.
  for (const auto& data : stack.data) data->_setContext(this);
  // A caller's options and exit are decided like every other method: the
  // manager's own methods would answer them without asking the access layer.
  if (access_control_)
    for (const char* name : {"backend_getOptions", "backend_setOptions", "backend_exit"})
      if (const Method* decided = access_control_->methods().find(name))
        methods_.set(decided->descriptor,
                     [layer = access_control_, name = std::string(name)](CallArgs& args) {
                       return layer->invoke(name, args);
                     });
}

BackendPtr BackendManager::get_jsonrpc_backend() const {
  if (!dispatcher_) return nullptr;
  for (const auto& name : dispatcher_->dispatcher_getBackendNames())
    if (name == "jsonrpc") return dispatcher_->backend(name);
  return nullptr;
}

std::shared_ptr<BackendManager> backendManagerFactory(
    const std::string& user, const std::string& password, const std::string& dispatchConfigFile,
    const std::string& backendConfigDir, const std::string& extensionConfigDir,
    const std::string& aclFile, const std::string& depotId,
    const std::vector<std::string>& postpath, AccessControlSetup access, const Map& further) {
  Map options;
  if (postpath.size() == 2 && postpath[0] == "backend") {
    options = Map{{"backend", postpath[1]},
                  {"backendConfigDir", backendConfigDir},
                  {"aclFile", aclFile},
                  {"username", user},
                  {"password", password}};
  } else {
    std::string extension_dir = extensionConfigDir;
    if (postpath.size() == 2 && postpath[0] == "extend") {
      if (!is_safe_name(postpath[1]))
        throw ValueError("Extension config path '" + postpath[1] + "' refused");
      extension_dir = (std::filesystem::path(extensionConfigDir) / postpath[1]).string();
    }
    options = Map{{"dispatchConfigFile", dispatchConfigFile},
                  {"backendConfigDir", backendConfigDir},
                  {"extensionConfigDir", extension_dir},
                  {"aclFile", aclFile},
                  {"depotBackend", !depotId.empty()},
                  {"hostControlBackend", true},
                  {"hostControlSafeBackend", true},
                  {"username", user},
                  {"password", password}};
  }
  for (const auto& [key, value] : further) options.set(key, value);
  // Every request is access-checked: an empty or missing ACL file means the
  // default ACL (administrators only).
  if (!aclFile.empty() && !std::filesystem::exists(aclFile)) options.set("aclFile", "");
  return std::make_shared<BackendManager>(options, std::move(access), true);
}

}  // namespace zorv::backend
