// The netboot run's message-bus listener for scripts:
// BootimageMessagebusListener(messagebus, namespace) starts the listener,
// registers it with the bus and keeps its wish flags (rebootWanted,
// shutdownWanted) in the given dict, normally the flow's namespace.
#include "python/bind_boot_bus.h"

#include <pybind11/stl.h>

#include <memory>

#include "bootapp/netboot/bus_listener.h"
#include "bootapp/netboot/flow_state.h"
#include "python/dict_flow_state.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"
#include "service/bus/messagebus.h"

namespace zorv::python {

void init_area_boot_bus(py::module_& m) {
  py::class_<ScriptBusListener, std::shared_ptr<ScriptBusListener>>(m,
                                                                    "BootimageMessagebusListener")
      .def(py::init([](std::shared_ptr<service::bus::Messagebus> messagebus, py::dict ns) {
             auto holder = std::make_shared<ScriptBusListener>();
             // The bus keeps the listener, and with it the flags' dict, for the
             // life of the process.
             auto* state = new DictFlowState(ns);
             holder->listener = bootapp::BootimageMessagebusListener::create(messagebus, *state);
             messagebus->register_messagebus_listener(holder->listener);
             return holder;
           }),
           py::arg("messagebus"), py::arg("namespace"))
      .def(
          "stop", [](ScriptBusListener& self, double wait) { self.listener->stop(wait); },
          py::arg("terminal_wait") = 5.0, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly(
          "running", [](const ScriptBusListener& self) { return self.listener->running(); });
}

}  // namespace zorv::python
