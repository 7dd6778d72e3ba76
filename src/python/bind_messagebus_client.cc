// The message-bus client for scripts: Messagebus (blocking calls release the
// GIL), MessagebusListener written in Python (its callbacks are called by
// method name, with the GIL, on the bus's callback threads) and
// ServiceClient.messagebus.
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "python/bind_messagebus.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"
#include "service/bus/messagebus.h"

namespace zorv::python {
namespace {

using service::ServiceClient;
using service::bus::Message;
using service::bus::Messagebus;
using service::bus::MessagebusListener;

// Python may no longer be entered once the interpreter is going away.
bool python_alive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

std::vector<std::string> type_texts(const py::object& types) {
  std::vector<std::string> out;
  if (types.is_none()) return out;
  for (auto t : types) {
    py::object value = py::hasattr(t, "value") ? py::object(t.attr("value"))
                                               : py::reinterpret_borrow<py::object>(t);
    out.push_back(py::str(value));
  }
  return out;
}

// A Python listener behind the C++ interface.
class PyBusListener : public MessagebusListener {
 public:
  PyBusListener(py::handle obj, const std::vector<std::string>& types)
      : MessagebusListener(nullptr, types), obj_(obj) {}
  bool is(py::handle h) const { return obj_.ptr() == h.ptr(); }

  void messagebus_connection_open(Messagebus& b) override {
    call_bus("messagebus_connection_open", b);
  }
  void messagebus_connection_established(Messagebus& b) override {
    call_bus("messagebus_connection_established", b);
  }
  void messagebus_connection_closed(Messagebus& b) override {
    call_bus("messagebus_connection_closed", b);
  }
  void messagebus_connection_failed(Messagebus& b, const std::exception_ptr& e) override {
    if (!python_alive()) return;
    py::gil_scoped_acquire gil;
    call_python([&] {
      obj_.get().attr("messagebus_connection_failed")(py::cast(b.shared_from_this()),
                                                      exception_object(e));
    });
  }
  void message_received(const Message& m) override { call_message("message_received", m); }
  void expired_message_received(const Message& m) override {
    call_message("expired_message_received", m);
  }

 private:
  void call_bus(const char* name, Messagebus& b) {
    if (!python_alive()) return;
    py::gil_scoped_acquire gil;
    call_python([&] { obj_.get().attr(name)(py::cast(b.shared_from_this())); });
  }
  void call_message(const char* name, const Message& m) {
    if (!python_alive()) return;
    py::gil_scoped_acquire gil;
    call_python([&] { obj_.get().attr(name)(wrap_message(m)); });
  }
  PyRef obj_;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<const Messagebus*, std::shared_ptr<PyBusListener>>> entries;
};
Registry& registry() {
  static auto* r = new Registry;  // lives until exit
  return *r;
}

void register_listener(const std::shared_ptr<Messagebus>& bus, py::object listener) {
  if (py::hasattr(listener, "messagebus") && listener.attr("messagebus").is_none())
    listener.attr("messagebus") = bus;
  std::vector<std::string> types;
  if (py::hasattr(listener, "message_types")) types = type_texts(listener.attr("message_types"));
  std::shared_ptr<PyBusListener> adapter;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto& [b, l] : reg.entries)
      if (b == bus.get() && l->is(listener)) return;
    adapter = std::make_shared<PyBusListener>(listener, types);
    adapter->set_messagebus(bus);
    reg.entries.emplace_back(bus.get(), adapter);
  }
  bus->register_messagebus_listener(adapter);
}

void unregister_listener(const std::shared_ptr<Messagebus>& bus, py::object listener) {
  std::shared_ptr<PyBusListener> adapter;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto it = reg.entries.begin(); it != reg.entries.end(); ++it)
      if (it->first == bus.get() && it->second->is(listener)) {
        adapter = it->second;
        reg.entries.erase(it);
        break;
      }
  }
  if (adapter) bus->unregister_messagebus_listener(adapter);
}

template <typename T>
void setting(py::class_<Messagebus, std::shared_ptr<Messagebus>>& cls, const char* name,
             T service::bus::MessagebusSettings::*member) {
  cls.def_property(
      name, [member](const Messagebus& b) { return b.settings().*member; },
      [member](Messagebus& b, T value) {
        auto s = b.settings();
        s.*member = value;
        b.set_settings(s);
      });
}

}  // namespace

void init_area_service_messagebus(py::module_& m) {
  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  ns["MessageType"] = m.attr("MessageType");
  ns["ZorvServiceTimeoutError"] = m.attr("ZorvServiceTimeoutError");
  exec_source("zorv/_messagebus_client.py", ns);
  m.attr("MessagebusListener") = ns["MessagebusListener"];
  m.attr("JSONRPCResponseListener") = ns["JSONRPCResponseListener"];

  py::class_<Messagebus, std::shared_ptr<Messagebus>> cls(m, "Messagebus");
  cls.def(py::init(
              [](std::shared_ptr<ServiceClient> client) { return Messagebus::create(*client); }),
          py::arg("zorv_service_client"))
      .def("connect", &Messagebus::connect, py::arg("wait") = true,
           py::call_guard<py::gil_scoped_release>())
      .def("disconnect", &Messagebus::disconnect, py::arg("wait") = true,
           py::call_guard<py::gil_scoped_release>())
      .def("stop", &Messagebus::stop, py::call_guard<py::gil_scoped_release>())
      .def("join", &Messagebus::join, py::arg("timeout") = 7.0,
           py::call_guard<py::gil_scoped_release>())
      .def(
          "send_message",
          [](Messagebus& b, py::handle message) {
            Message record = unwrap_message(message);
            py::gil_scoped_release release;
            b.send_message(record);
          },
          py::arg("message"))
      .def("register_messagebus_listener", &register_listener, py::arg("listener"))
      .def("unregister_messagebus_listener", &unregister_listener, py::arg("listener"))
      .def(
          "wait_for_jsonrpc_response_message",
          [](Messagebus& b, const Value& rpc_id, std::optional<double> timeout) {
            std::optional<Message> response;
            {
              py::gil_scoped_release release;
              response = b.wait_for_jsonrpc_response_message(rpc_id, timeout);
            }
            return wrap_message(*response);
          },
          py::arg("rpc_id"), py::arg("timeout") = py::none())
      .def(
          "jsonrpc",
          [](Messagebus& b, const std::string& method, const Value& params,
             bool return_result_only) {
            Value list = params;
            if (list.is_list()) list = Value(list.as_list());  // tuples travel as arrays
            Value result;
            {
              py::gil_scoped_release release;
              result = b.jsonrpc(method, list, return_result_only);
            }
            return from_value(result);
          },
          py::arg("method"), py::arg("params") = Value(), py::arg("return_result_only") = true)
      .def_property_readonly("connected", &Messagebus::connected)
      .def_property_readonly("id", &Messagebus::id)
      .def_property_readonly("next_reconnect_wait", &Messagebus::next_reconnect_wait)
      .def_property_readonly("subscribed_channels", &Messagebus::subscribed_channels)
      .def("__repr__", &Messagebus::str)
      .def("__str__", &Messagebus::str);
  setting(cls, "compression", &service::bus::MessagebusSettings::compression);
  setting(cls, "ping_interval", &service::bus::MessagebusSettings::ping_interval);
  setting(cls, "ping_timeout", &service::bus::MessagebusSettings::ping_timeout);
  setting(cls, "reconnect_wait_min", &service::bus::MessagebusSettings::reconnect_wait_min);
  setting(cls, "reconnect_wait_max", &service::bus::MessagebusSettings::reconnect_wait_max);
  setting(cls, "threaded_callbacks", &service::bus::MessagebusSettings::threaded_callbacks);
  setting(cls, "wait_unit", &service::bus::MessagebusSettings::wait_unit);

  // The bus every client owns.
  py::object client_class = m.attr("ServiceClient");
  client_class.attr("messagebus") = py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject*>(&PyProperty_Type))(py::cpp_function(
      [](const std::shared_ptr<ServiceClient>& c) { return service::bus::messagebus_of(*c); }));
  client_class.attr("connect_messagebus") = py::cpp_function(
      [](const std::shared_ptr<ServiceClient>& c) {
        {
          py::gil_scoped_release release;
          c->connect_messagebus();
        }
        return service::bus::messagebus_of(*c);
      },
      py::is_method(client_class));
  client_class.attr("disconnect_messagebus") = py::cpp_function(
      [](const std::shared_ptr<ServiceClient>& c) {
        py::gil_scoped_release release;
        c->disconnect_messagebus();
      },
      py::is_method(client_class));
  client_class.attr("messagebus_connected") = py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject*>(&PyProperty_Type))(py::cpp_function(
      [](const std::shared_ptr<ServiceClient>& c) { return c->messagebus_connected(); }));
  client_class.attr("messagebus_available") =
      py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
          py::cpp_function([](const std::shared_ptr<ServiceClient>& c) {
            py::gil_scoped_release release;
            return c->messagebus_available();
          }));
}

}  // namespace zorv::python
