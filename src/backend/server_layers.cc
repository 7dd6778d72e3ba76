#include "backend/server_layers.h"

#include "backend/backend_manager.h"
#include "backend/depotserver.h"
#include "backend/host_control.h"
#include "foundation/logging/logger.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

}  // namespace

BackendPtr add_server_layers(BackendPtr current, const Map& options,
                             const std::string& backend_config_dir, const ServerLayers& layers) {
  if (layers.depot) {
    log().info("* BackendManager is creating DepotserverBackend");
    current = std::make_shared<DepotserverBackend>(current, options);
  }
  if (layers.host_control) {
    log().info("* BackendManager is creating HostControlBackend");
    current = std::make_shared<HostControlBackend>(
        current, BackendManager::layer_options(options, backend_config_dir, "hostcontrol",
                                               "HostControlBackend"));
  }
  if (layers.host_control_safe) {
    log().info("* BackendManager is creating HostControlSafeBackend");
    current = std::make_shared<HostControlSafeBackend>(
        current, BackendManager::layer_options(options, backend_config_dir, "hostcontrol",
                                               "HostControlSafeBackend"));
  }
  return current;
}

}  // namespace zorv::backend
