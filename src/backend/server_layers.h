// The server layers of a manager's stack: the depot layer (option
// `depotBackend`, default off) and the host-control layers
// (`hostControlBackend` and `hostControlSafeBackend`, default on, with the
// `config` map of the "hostcontrol" backend configuration file laid over the
// options). Called once while a stack is built.
#pragma once

#include <string>

#include "backend/backend.h"

namespace zorv::backend {

// Wraps `current` in the layers the options switch on and returns the
// outermost one.
// Which of the server layers a manager's options switch on.
struct ServerLayers {
  bool depot = false;
  bool host_control = false;
  bool host_control_safe = false;
};

// The switched-on layers over `current`, built with the manager's options
// (without `backend`); the host-control layers also with the "hostcontrol"
// backend configuration laid over them.
BackendPtr add_server_layers(BackendPtr current, const Map& options,
                             const std::string& backend_config_dir, const ServerLayers& layers);

}  // namespace zorv::backend
