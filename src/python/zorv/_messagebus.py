# The message records of the bus; runs in the namespace of the messagebus submodule,
# after the native side put its class and type tables there.
# Run by src/python/bind_messagebus.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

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
