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
BackendPtr add_server_layers(BackendPtr current, const Map& options,
                             const std::string& backend_config_dir);

}  // namespace zorv::backend
