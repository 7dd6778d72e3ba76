// The message-bus record classes for scripts. The classes are generated in
// Python from the record table, over one bound C++ record type.
#include "python/bind_messagebus.h"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using service::bus::Message;

constexpr const char* kRecordClasses = R"PY(
import enum as _enum


class Error:
    """The error carried inside error records."""

    def __init__(self, message, code=None, details=None):
        self.message = message
        self.code = code
        self.details = details

    def to_dict(self):
        code = self.code.value if isinstance(self.code, _enum.Enum) else self.code
        return {"message": self.message, "code": code, "details": self.details}

    @classmethod
    def from_dict(cls, data):
        return cls(data.get("message"), data.get("code"), data.get("details"))

    def __eq__(self, other):
        return isinstance(other, Error) and self.to_dict() == other.to_dict()

    def __repr__(self):
        return f"Error(message={self.message!r}, code={self.code!r}, details={self.details!r})"


class ErrorCode(str, _enum.Enum):
    FILE_NOT_FOUND = "file_not_found"
    TIMEOUT_REACHED = "timeout_reached"
    PERMISSION_ERROR = "permission_error"


MessageErrorEnum = ErrorCode


class ChannelSubscriptionOperation(str, _enum.Enum):
    SET = "set"
    ADD = "add"
    REMOVE = "remove"


MessageType = _enum.Enum("MessageType", [(t.upper(), t) for t in _message_types], type=str)

_CLASSES = {}
_ERROR_FIELDS = {"error"}


def _plain(value):
    if isinstance(value, Error):
        return value.to_dict()
    if isinstance(value, _enum.Enum):
        return value.value
    return value


class Message:
    _class_name = "Message"

    def __init__(self, **fields):
        rec = _Record.make(type(self)._class_name, {k: _plain(v) for k, v in fields.items()})
        object.__setattr__(self, "_record", rec)

    @staticmethod
    def _wrap(record):
        cls = _CLASSES.get(record.class_name, Message)
        obj = cls.__new__(cls)
        object.__setattr__(obj, "_record", record)
        return obj

    @classmethod
    def from_dict(cls, data):
        if cls is Message:
            return Message._wrap(_Record.from_dict(data))
        return Message._wrap(_Record.from_dict_as(cls._class_name, data))

    @classmethod
    def from_msgpack(cls, data):
        if cls is Message:
            return Message._wrap(_Record.from_msgpack(data))
        return Message._wrap(_Record.from_msgpack_as(cls._class_name, data))

    def to_dict(self, none_values=False):
        return self._record.to_dict(none_values)

    def to_msgpack(self, none_values=False):
        return self._record.to_msgpack(none_values)

    @property
    def response_channel(self):
        return self._record.response_channel

    def __getattr__(self, name):
        rec = object.__getattribute__(self, "_record")
        if not rec.has_field(name):
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
        value = rec.get(name)
        if name in _ERROR_FIELDS and isinstance(value, dict):
            return Error.from_dict(value)
        return value

    def __setattr__(self, name, value):
        if not self._record.has_field(name):
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
        self._record.set(name, _plain(value))

    def __eq__(self, other):
        return isinstance(other, Message) and self.to_dict(True) == other.to_dict(True)

    __hash__ = None

    def __repr__(self):
        return self._record.debug_form

    def __str__(self):
        return self._record.short_form


for _name, _base in _class_table:
    _CLASSES[_name] = type(_name, (_CLASSES.get(_base, Message),), {"_class_name": _name})
_CLASSES["Message"] = Message
globals().update(_CLASSES)
MESSAGE_TYPE_TO_CLASS = {t: _CLASSES[c] for t, c in _type_table}
)PY";

}  // namespace

py::object wrap_message(const Message& message) {
  py::module_ m = py::module_::import("zorv").attr("messagebus");
  return m.attr("Message").attr("_wrap")(message);
}

Message unwrap_message(py::handle obj) {
  if (!py::hasattr(obj, "_record")) throw TypeError("not a message-bus record");
  return obj.attr("_record").cast<Message>();
}

ZORV_PYTHON_BINDINGS(kLayerService, "messagebus") {
  namespace bus = service::bus;
  py::module_ mb = m.def_submodule("messagebus", "Message-bus records");
  py::class_<Message>(mb, "_Record")
      .def_static("make", [](const std::string& cls, const Value& fields) {
        if (!fields.is_map()) throw TypeError("fields must be a map");
        return Message::make(cls, fields.as_map());
      })
      .def_static("from_dict", &Message::from_dict)
      .def_static("from_dict_as", &Message::from_dict_as)
      .def_static("from_msgpack", [](const py::bytes& data) {
        return Message::from_msgpack(std::string(data));
      })
      .def_static("from_msgpack_as", [](const std::string& cls, const py::bytes& data) {
        return Message::from_msgpack_as(cls, std::string(data));
      })
      .def("to_dict", &Message::to_dict, py::arg("none_values") = false)
      .def("to_msgpack",
           [](const Message& msg, bool none_values) { return py::bytes(msg.to_msgpack(none_values)); },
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
  py::exec(kRecordClasses, ns);
  for (const char* helper : {"_class_table", "_type_table", "_message_types"}) ns.attr("pop")(helper);

  // Scripts see the record classes by name at the top of the package as well.
  for (const auto& kind : bus::kinds()) m.attr(kind.class_name) = mb.attr(kind.class_name);
  for (const char* name : {"Error", "ErrorCode", "MessageErrorEnum", "MessageType",
                           "ChannelSubscriptionOperation", "MESSAGE_TYPE_TO_CLASS", "EVENT_TYPES",
                           "DEFAULT_MESSAGE_VALIDITY_PERIOD", "CONNECTION_USER_CHANNEL",
                           "CONNECTION_SESSION_CHANNEL"})
    m.attr(name) = mb.attr(name);
}

}  // namespace zorv::python
