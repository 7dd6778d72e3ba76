import lz4.frame  # noqa: F401  (python3-lz4 is part of the oracle set)
import msgpack
import pytest

import zorv
from zorv import messagebus as mb


def test_defaults_and_classes():
    before = mb.timestamp()
    msg = mb.Message.from_dict({"type": "terminal_open_request", "sender": "@", "channel": "c",
                                "terminal_id": "t1"})
    assert type(msg) is zorv.TerminalOpenRequestMessage
    assert isinstance(msg, zorv.TerminalMessage) and isinstance(msg, zorv.Message)
    assert (msg.rows, msg.cols, msg.shell, msg.env) == (None, None, None, {})
    assert msg.expires == msg.created + 60000 and msg.created >= before
    assert len(msg.id) == 36 and msg.id == msg.id.lower()
    assert mb.MESSAGE_TYPE_TO_CLASS["file_error"] is zorv.FileTransferErrorMessage
    assert len(mb.MessageType) == 32 and mb.MessageType.FILE_CHUNK == "file_chunk"
    assert len(zorv.EVENT_TYPES) == 19


def test_construction_by_name_and_wire_form_decoded_by_msgpack():
    msg = zorv.GeneralErrorMessage(sender="@", channel="host:x", error=zorv.Error("boom"))
    raw = msgpack.unpackb(msg.to_msgpack(), raw=False)
    assert list(raw) == ["type", "sender", "channel", "id", "created", "expires", "error"]
    assert raw["error"] == {"message": "boom", "code": None, "details": None}
    assert msg.error == zorv.Error("boom")
    back = zorv.Message.from_msgpack(msgpack.packb(raw))
    assert back == msg and type(back) is zorv.GeneralErrorMessage
    assert repr(msg) == "Message(type=general_error, channel=host:x, sender=@)"


def test_data_fields_and_invalid_records():
    msg = zorv.TerminalDataWriteMessage(sender="@", channel="c", terminal_id="t", data="ls\n")
    assert msg.data == b"ls\n"
    msg.back_channel = "$"
    assert msg.response_channel == "$"
    with pytest.raises(ValueError, match="Invalid TerminalCloseRequestMessage: terminal_id: must not be empty"):
        zorv.TerminalCloseRequestMessage(sender="@", channel="c", terminal_id="")
    with pytest.raises(ValueError, match="id: not a lower-case version 4 UUID"):
        zorv.EventMessage(sender="@", channel="c", event="test", id="ABC")
    with pytest.raises(AttributeError):
        msg.nonsense = 1
