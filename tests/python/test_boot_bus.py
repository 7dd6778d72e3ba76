"""The netboot run's message-bus listener against the stand-in service on
127.0.0.1: the wish flags land in the given namespace, answers go back to
the sender, and a stopped listener answers at once with a general error."""
import os
import shutil
import sys
import time

import pytest

import zorv

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../.."), "tests", "service"))
import peers  # noqa: E402


def eventually(cond, seconds=15.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


@pytest.fixture(scope="module")
def pki():
    d = peers.make_pki()
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="module")
def standin(pki):
    s = peers.Standin(pki)
    yield s
    s.stop()


@pytest.fixture
def bus(standin, pki, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("https_proxy", raising=False)
    standin.scenario()
    c = zorv.ServiceClient(standin.address, username="client.test.invalid",
                           password="0123456789abcdef0123456789abcdef",
                           ca_cert_file=f"{pki}/ca.pem", connect_timeout=5)
    c.connect()
    yield c
    c.stop()


def answers(standin, **fields):
    return [r for r in standin.bus_received()["records"]
            if all(r.get(k) == v for k, v in fields.items())]


def test_requests_are_answered_and_a_stopped_listener_answers_at_once(bus, standin):
    ns = {"rebootWanted": False, "shutdownWanted": False}
    listener = zorv.BootimageMessagebusListener(bus.messagebus, ns)
    bus.connect_messagebus()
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
