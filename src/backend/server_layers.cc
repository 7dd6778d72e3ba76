#include "backend/server_layers.h"


#include "backend/backend_manager.h"
#include "backend/depotserver.h"
#include "backend/host_control.h"
#include "foundation/force.h"
#include "foundation/logging/logger.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

bool switched_on(const Map& options, std::string_view name, bool default_value) {
  for (const auto& [key, value] : options)
    if (unicode_lower(key) == name) return forceBool(value);
  return default_value;
}

Map without_backend(const Map& options) {
  Map out;
  for (const auto& [key, value] : options)
    if (unicode_lower(key) != "backend") out.set(key, value);
  return out;
}

}  // namespace

BackendPtr add_server_layers(BackendPtr current, const Map& given,
                             const std::string& backend_config_dir) {
  // The manager's merged options hold the switches' defaults.
  Map options = without_backend(given);
  if (switched_on(options, "depotbackend", false)) {
    log().info("* BackendManager is creating DepotserverBackend");
    current = std::make_shared<DepotserverBackend>(current, options);
  }
  if (switched_on(options, "hostcontrolbackend", false)) {
    log().info("* BackendManager is creating HostControlBackend");
    current = std::make_shared<HostControlBackend>(
        current, BackendManager::layer_options(options, backend_config_dir, "hostcontrol",
                                               "HostControlBackend"));
  }
  if (switched_on(options, "hostcontrolsafebackend", false)) {
    log().info("* BackendManager is creating HostControlSafeBackend");
    current = std::make_shared<HostControlSafeBackend>(
        current, BackendManager::layer_options(options, backend_config_dir, "hostcontrol",
                                               "HostControlSafeBackend"));
  }
  return current;
}

}  // namespace zorv::backend
