"""The netboot run's message-bus listener against the stand-in service on
127.0.0.1: the wish flags land in the given namespace, answers go back to
the sender, and a stopped listener answers at once with a general error."""
import os
import sys
import time

import zorv

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The stand-in service, its PKI and a client of it, as the bus client's tests set them up.
from test_messagebus_client import client, eventually, pki, standin  # noqa: E402,F401


def answers(standin, **fields):
    return [r for r in standin.bus_received()["records"]
            if all(r.get(k) == v for k, v in fields.items())]


def test_requests_are_answered_and_a_stopped_listener_answers_at_once(client, standin):
    client.connect()
    ns = {"rebootWanted": False, "shutdownWanted": False}
    listener = zorv.BootimageMessagebusListener(client.messagebus, ns)
    client.connect_messagebus()
    assert listener.running
    standin.bus_send([
        {"type": "jsonrpc_request", "rpc_id": "x1", "method": "execute", "params": ["true"],
         "back_channel": "service:back"},
        {"type": "jsonrpc_request", "rpc_id": "x2", "method": "nope", "params": []},
        {"type": "jsonrpc_request", "rpc_id": "x3", "method": "execute", "params": ["true", True]},
    ])
    assert eventually(lambda: len(answers(standin, type="jsonrpc_response")) == 3)
    ok = answers(standin, rpc_id="x1")[0]
    assert ok["channel"] == "service:back" and ok["sender"] == "@"
    assert ok.get("error") is None and ok.get("result") is None
    assert answers(standin, rpc_id="x2")[0]["error"]["message"] == "Invalid method"
    refused = answers(standin, rpc_id="x3")[0]["error"]
    assert refused["data"]["class"] == "ValueError"
    assert ns == {"rebootWanted": False, "shutdownWanted": False}

    listener.stop()
    assert not listener.running
    started = time.monotonic()
    standin.bus_send([{"type": "jsonrpc_request", "rpc_id": "x4", "method": "execute",
                       "params": ["true"]}])
    assert eventually(lambda: answers(standin, type="general_error"), 10)
    assert time.monotonic() - started < 5
    error = answers(standin, type="general_error")[0]
    assert error["error"]["message"] == "The message bus listener is not running"
    assert not answers(standin, rpc_id="x4")
