// The message-bus record classes for scripts. The classes are generated in
// Python from the record table, over one bound C++ record type.
#include "python/bind_messagebus.h"

#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using service::bus::Message;

}  // namespace

py::object wrap_message(const Message& message) {
  py::module_ m = py::module_::import("zorv").attr("messagebus");
  return m.attr("Message").attr("_wrap")(message);
}

Message unwrap_message(py::handle obj) {
  if (!py::hasattr(obj, "_record")) throw TypeError("not a message-bus record");
  return obj.attr("_record").cast<Message>();
}

void init_area_messagebus(py::module_& m) {
  namespace bus = service::bus;
  py::module_ mb = m.def_submodule("messagebus", "Message-bus records");
  py::class_<Message>(mb, "_Record")
      .def_static("make",
                  [](const std::string& cls, const Value& fields) {
                    if (!fields.is_map()) throw TypeError("fields must be a map");
                    return Message::make(cls, fields.as_map());
                  })
      .def_static("from_dict", &Message::from_dict)
      .def_static("from_dict_as", &Message::from_dict_as)
      .def_static("from_msgpack",
                  [](const py::bytes& data) { return Message::from_msgpack(std::string(data)); })
      .def_static("from_msgpack_as",
                  [](const std::string& cls, const py::bytes& data) {
                    return Message::from_msgpack_as(cls, std::string(data));
                  })
      .def("to_dict", &Message::to_dict, py::arg("none_values") = false)
      .def(
          "to_msgpack",
          [](const Message& msg, bool none_values) {
            return py::bytes(msg.to_msgpack(none_values));
          },
          py::arg("none_values") = false)
      .def("has_field", &Message::has_field)
      .def("get", &Message::get)
      .def("set", &Message::set)
      .def_property_readonly("class_name", &Message::class_name)
      .def_property_readonly("response_channel", &Message::response_channel)
      .def_property_readonly("debug_form", &Message::debug_form)
      .def_property_readonly("short_form", &Message::short_form);

  mb.attr("DEFAULT_MESSAGE_VALIDITY_PERIOD") = bus::DEFAULT_MESSAGE_VALIDITY_PERIOD;
  mb.attr("CONNECTION_USER_CHANNEL") = bus::CONNECTION_USER_CHANNEL;
  mb.attr("CONNECTION_SESSION_CHANNEL") = bus::CONNECTION_SESSION_CHANNEL;
  mb.attr("EVENT_TYPES") = py::cast(bus::event_types());
  mb.def("timestamp", &bus::timestamp, py::arg("add_seconds") = 0.0);

  py::list class_table, type_table;
  for (const auto& kind : bus::kinds()) {
    if (std::string_view(kind.class_name) == "Message") continue;
    class_table.append(py::make_tuple(kind.class_name, kind.base));
    if (*kind.type_text) type_table.append(py::make_tuple(kind.type_text, kind.class_name));
  }
  type_table.append(py::make_tuple("file_error", "FileTransferErrorMessage"));
  py::dict ns = mb.attr("__dict__");
  ns["_class_table"] = class_table;
  ns["_type_table"] = type_table;
  ns["_message_types"] = py::cast(bus::message_types());
  exec_source("zorv/_messagebus.py", ns);
  for (const char* helper : {"_class_table", "_type_table", "_message_types"})
    ns.attr("pop")(helper);

  // Scripts see the record classes by name at the top of the package as well.
  for (const auto& kind : bus::kinds()) m.attr(kind.class_name) = mb.attr(kind.class_name);
  for (const char* name :
       {"Error", "ErrorCode", "MessageErrorEnum", "MessageType", "ChannelSubscriptionOperation",
        "MESSAGE_TYPE_TO_CLASS", "EVENT_TYPES", "DEFAULT_MESSAGE_VALIDITY_PERIOD",
        "CONNECTION_USER_CHANNEL", "CONNECTION_SESSION_CHANNEL"})
    m.attr(name) = mb.attr(name);
}

}  // namespace zorv::python
