// Remote terminal sessions for scripts: the dispatcher under both of its
// names and the stop of all sessions.
#include <optional>
#include <string>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include "python/bind_messagebus.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"
#include "service/terminal/terminal.h"

namespace zorv::python {

namespace {

namespace term = service::terminal;

// Sessions call the send function from their own threads: take the GIL there.
term::SendMessage python_sender(py::object send_message) {
  PyRef target(send_message);
  return [target](const service::bus::Message& message) {
    py::gil_scoped_acquire gil;
    call_python([&] { target.get()(wrap_message(message)); });
  };
}

void dispatch(py::handle message, py::object send_message, const std::string& sender,
              std::optional<std::string> back_channel) {
  auto record = unwrap_message(message);
  auto send = python_sender(std::move(send_message));
  py::gil_scoped_release release;
  term::process_messagebus_message(record, send, sender, back_channel);
}

}  // namespace

ZORV_PYTHON_BINDINGS(kLayerService, "terminal") {
  m.attr("DEFAULT_ROWS") = term::DEFAULT_ROWS;
  m.attr("DEFAULT_COLUMNS") = term::DEFAULT_COLUMNS;
  for (const char* name : {"process_messagebus_message", "process_terminal_message"})
    m.def(name, &dispatch, py::arg("message"), py::arg("send_message"), py::kw_only(),
          py::arg("sender") = service::bus::CONNECTION_USER_CHANNEL,
          py::arg("back_channel") = py::none());
  m.def("stop_running_terminals", [] { term::stop_running_terminals(); },
        py::call_guard<py::gil_scoped_release>());
  m.def("remove_terminal", &term::remove_terminal, py::arg("terminal_id"));
  m.def("terminal_ids", &term::terminal_ids);
}

}  // namespace zorv::python
