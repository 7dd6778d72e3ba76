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


# Smallest valid field set of every kind, beyond the envelope.
REQUIRED = {
    "general_error": {"error": {"message": "m"}},
    "event": {"event": "test"},
    "channel_subscription_request": {"channels": ["a", "b"]},
    "trace_response": {"req_trace": {"a": 1}, "trace": {"b": 2}},
    "jsonrpc_request": {"method": "host_getObjects"},
    "jsonrpc_response": {"rpc_id": 5},
    "terminal_error": {"terminal_id": "t", "error": {"message": "m", "code": "timeout_reached"}},
    "terminal_open_event": {"terminal_id": "t", "rows": 1, "cols": 2},
    "terminal_resize_request": {"terminal_id": "t", "rows": 1, "cols": 2},
    "terminal_resize_event": {"terminal_id": "t", "rows": 1, "cols": 2},
    "terminal_data_read": {"terminal_id": "t", "data": b"\x00\xff"},
    "terminal_data_write": {"terminal_id": "t", "data": b"ls\n"},
    "process_error": {"error": {"message": "m"}},
    "process_start_event": {"os_process_id": 42},
    "process_stop_event": {"exit_code": 3},
    "file_transfer_error": {"error": {"message": "m"}},
    "file_error": {"error": {"message": "m"}},
    "file_upload_request": {"content_type": "text/plain"},
    "file_chunk": {"number": 1, "data": b"x"},
}


@pytest.mark.parametrize("type_text", sorted(mb.MESSAGE_TYPE_TO_CLASS))
def test_every_kind_round_trips_through_an_independent_decoder(type_text):
    fields = {"type": type_text, "sender": "@", "channel": "host:pc1", "back_channel": "$"}
    for key in ("terminal_id",):
        if issubclass(mb.MESSAGE_TYPE_TO_CLASS[type_text], zorv.TerminalMessage):
            fields[key] = "t"
    fields.update(REQUIRED.get(type_text, {}))
    msg = mb.Message.from_dict(fields)
    assert type(msg) is mb.MESSAGE_TYPE_TO_CLASS[type_text]
    frame = lz4.frame.compress(msg.to_msgpack())
    plain = msgpack.unpackb(lz4.frame.decompress(frame), raw=False)
    assert plain == msg.to_dict()
    assert None not in plain.values()
    again = mb.Message.from_msgpack(msgpack.packb(plain, use_bin_type=True))
    assert type(again) is type(msg) and again.to_dict(True) == msg.to_dict(True)


def test_malformed_maps_are_refused_with_the_class_and_field():
    base = {"sender": "@", "channel": "c"}
    cases = [
        ({**base, "type": "event", "event": "x", "id": "not-a-uuid"}, "Invalid EventMessage: id"),
        ({**base, "type": "terminal_resize_request", "terminal_id": "t", "rows": "x", "cols": 1},
         "Invalid TerminalResizeRequestMessage: rows: wrong type"),
        ({**base, "type": "channel_subscription_request", "channels": [1]},
         "Invalid ChannelSubscriptionRequestMessage: channels: item: wrong type"),
        ({**base, "type": "file_chunk", "number": 1.5, "data": b""}, "Invalid FileChunkMessage: number"),
    ]
    for data, text in cases:
        with pytest.raises(ValueError, match="^" + text):
            mb.Message.from_msgpack(msgpack.packb(data, use_bin_type=True))
    with pytest.raises(ValueError):
        mb.Message.from_msgpack(msgpack.packb({1: "x", "type": "event"}))
