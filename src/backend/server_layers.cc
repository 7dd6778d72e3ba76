#include "backend/server_layers.h"

#include <filesystem>

#include "backend/backend_dispatcher.h"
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
  Map options = without_backend(given);
  if (switched_on(options, "depotbackend", false)) {
    log().info("* BackendManager is creating DepotserverBackend");
    current = std::make_shared<DepotserverBackend>(current, options);
  }
  bool host_control = switched_on(options, "hostcontrolbackend", true);
  bool host_control_safe = switched_on(options, "hostcontrolsafebackend", true);
  if (!host_control && !host_control_safe) return current;
  Map host_options = options;
  std::string file = backend_config_dir + "/hostcontrol.conf";
  if (!backend_config_dir.empty() && std::filesystem::exists(file))
    for (const auto& [key, value] : loadBackendConfig(file).config) host_options.set(key, value);
  if (host_control) {
    log().info("* BackendManager is creating HostControlBackend");
    current = std::make_shared<HostControlBackend>(current, host_options);
  }
  if (host_control_safe) {
    log().info("* BackendManager is creating HostControlSafeBackend");
    current = std::make_shared<HostControlSafeBackend>(current, host_options);
  }
  return current;
}

}  // namespace zorv::backend
