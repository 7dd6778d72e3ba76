// The script-side handle of the netboot run's message-bus listener (Python
// name BootimageMessagebusListener), shared by its binding and the flow's
// namespace, which publishes the run's own listener through it.
#pragma once

#include <memory>

#include "bootapp/netboot/bus_listener.h"

namespace zorv::python {

struct ScriptBusListener {
  std::shared_ptr<bootapp::BootimageMessagebusListener> listener;
};

}  // namespace zorv::python
