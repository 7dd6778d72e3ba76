#include "backend/backend_manager.h"

#include <filesystem>

#include "backend/extended_config_data_backend.h"
#include "backend/server_layers.h"
#include "foundation/errors.h"
#include "foundation/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/pattern.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

const Value* option(const Map& options, std::string_view name) {
  for (const auto& [key, value] : options)
    if (unicode_lower(key) == name) return &value;
  return nullptr;
}

bool not_empty(const Value* value) {
  return value && !value->is_null() && value->truthy();
}

}  // namespace

BackendPtr BackendManager::_loadBackend(const std::string& name, const std::string& config_dir,
                                        Backend* context) {
  if (name.find('.') != std::string::npos)
    throw ValueError("Bad backend config name '" + name + "'");
  std::string file = (std::filesystem::path(config_dir) / (unicode_lower(name) + ".conf")).string();
  BackendConfig config = loadBackendConfig(file);
  if (config.module.empty())
    throw BackendConfigurationError("No module defined in backend config file '" + file + "'");
  BackendKindFactory factory = findBackendKind(config.module);
  if (!factory)
    throw BackendConfigurationError("No backend class registered for module '" + config.module +
                                    "' (backend config file '" + file + "')");
  Map options = config.config;
  options.set("name", name);
  return factory(options, context);
}

BackendManager::Stack BackendManager::build(const Map& given, AccessControlSetup access,
                                            bool always_access_control) {
  model::copy_from_hash = true;
  Map options;
  if (!option(given, "backend")) {
    options = Map{{"dispatchConfigFile", "/etc/zorv/backendManager/dispatch.conf"},
                  {"backendConfigDir", "/etc/zorv/backends"}};
  }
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
  std::string config_dir;
  if (const Value* v = option(options, "backendconfigdir"); v && v->is_string()) config_dir = v->as_string();
  Stack stack;
  BackendPtr current;
  bool extended = false;
  if (not_empty(option(options, "dispatchconfig")) || not_empty(option(options, "dispatchconfigfile"))) {
    if (!option(options, "backend")) {
      log().info("* BackendManager is creating BackendDispatcher");
      auto dispatcher = std::make_shared<BackendDispatcher>(options);
      extended = dispatcher->is_extended_config_data_backend();
      for (const auto& name : dispatcher->dispatcher_getBackendNames())
        stack.data.push_back(dispatcher->backend(name));
      stack.data.push_back(dispatcher);
      current = dispatcher;
    }
  }
  if (!current) {
    const Value* name = option(options, "backend");
    if (!name || !name->is_string() || name->as_string().empty())
      throw BackendConfigurationError("Neither backend nor dispatch config given");
    log().info("* BackendManager is loading backend '{}'", name->as_string());
    current = _loadBackend(name->as_string(), config_dir, nullptr);
    stack.data.push_back(current);
  } else if (extended) {
    log().info("* BackendManager is using BackendDispatcher as ExtendedConfigDataBackend");
  } else {
    log().info("* BackendManager is creating ExtendedConfigDataBackend");
    current = std::make_shared<ExtendedConfigDataBackend>(current, true, options);
  }
  current = add_server_layers(current, options, config_dir);
  if (always_access_control || not_empty(option(options, "acl")) || not_empty(option(options, "aclfile"))) {
    log().info("* BackendManager is creating BackendAccessControl");
    auto layer = std::make_shared<BackendAccessControl>(current, options, std::move(access));
    stack.access_control = layer.get();
    current = layer;
  }
  stack.outer = current;
  return stack;
}

BackendManager::BackendManager(const Map& options, AccessControlSetup access,
                               bool always_access_control)
    : BackendManager(build(options, std::move(access), always_access_control), options) {}

BackendManager::BackendManager(Stack stack, const Map& options)
    : ExtendedBackend(stack.outer, true), access_control_(stack.access_control) {
  // Cross-calls of the data backends pass through the whole stack.
  for (const auto& data : stack.data) data->_setContext(this);
}

std::shared_ptr<BackendManager> backendManagerFactory(
    const std::string& user, const std::string& password, const std::string& dispatchConfigFile,
    const std::string& backendConfigDir, const std::string& aclFile,
    const std::vector<std::string>& postpath, AccessControlSetup access, const Map& further) {
  Map options{{"backendConfigDir", backendConfigDir},
              {"aclFile", aclFile},
              {"username", user},
              {"password", password}};
  if (postpath.size() == 2 && postpath[0] == "backend") {
    options.set("backend", postpath[1]);
  } else {
    if (postpath.size() == 2 && postpath[0] == "extend") {
      static const Pattern safe("^[a-zA-Z0-9_-]+$");
      if (!safe.search(postpath[1]))
        throw ValueError("Extension config path '" + postpath[1] + "' refused");
    }
    options.set("dispatchConfigFile", dispatchConfigFile);
  }
  for (const auto& [key, value] : further) options.set(key, value);
  // Every request is access-checked: an empty or missing ACL file means the
  // default ACL (administrators only).
  if (!aclFile.empty() && !std::filesystem::exists(aclFile)) options.set("aclFile", "");
  return std::make_shared<BackendManager>(options, std::move(access), true);
}

}  // namespace zorv::backend
