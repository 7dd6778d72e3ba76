"""The message-bus client as scripts see it, against the stand-in service's
bus endpoint on 127.0.0.1."""
import os
import sys
import threading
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
        time.sleep(0.01)
    return cond()


class Recorder(zorv.MessagebusListener):
    def __init__(self, messagebus=None, message_types=None):
        super().__init__(messagebus, message_types)
        self.lock = threading.Lock()
        self.events = []
        self.threads = set()

    def _add(self, event):
        with self.lock:
            self.events.append(event)
            self.threads.add(threading.current_thread().ident)

    def messagebus_connection_established(self, messagebus):
        self._add(("established", messagebus.id))

    def messagebus_connection_closed(self, messagebus):
        self._add(("closed", messagebus.id))

    def messagebus_connection_failed(self, messagebus, exception):
        self._add(("failed", type(exception).__name__, str(exception)))

    def message_received(self, message):
        self._add(("message", message))

    def expired_message_received(self, message):
        self._add(("expired", message))

    def of(self, kind):
        with self.lock:
            return [e for e in self.events if e[0] == kind]


@pytest.fixture(scope="module")
def pki():
    return peers.make_pki()


@pytest.fixture(scope="module")
def standin(pki):
    s = peers.Standin(pki)
    yield s
    s.stop()


@pytest.fixture
def client(standin, pki, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("https_proxy", raising=False)
    standin.scenario()
    c = zorv.ServiceClient(standin.address, username="client.test.invalid",
                           password="0123456789abcdef0123456789abcdef",
                           ca_cert_file=f"{pki}/ca.pem", connect_timeout=5)
    bus = c.messagebus
    bus.reconnect_wait_min = 0
    bus.reconnect_wait_max = 0
    yield c
    c.stop()


def test_every_client_owns_one_bus(client):
    bus = client.messagebus
    assert isinstance(bus, zorv.Messagebus)
    assert client.messagebus is bus or client.messagebus.id == bus.id
    assert repr(bus) == f"Messagebus(id={bus.id}, connected=False)"
    assert (bus.ping_interval, bus.ping_timeout, bus.compression) == (15.0, 10.0, "lz4")
    with pytest.raises(RuntimeError) as e:
        bus.send_message(zorv.GeneralErrorMessage(sender="@", channel="c",
                                                  error=zorv.Error(message="m")))
    assert str(e.value) == f"Messagebus not connected (id={bus.id})"


def test_listener_types_are_checked():
    with pytest.raises(ValueError) as e:
        zorv.MessagebusListener(message_types=["jsonrpc_response", "bogus"])
    assert str(e.value) == "'bogus' is not a valid MessageType"
    assert zorv.MessagebusListener(message_types=["trace_request"]).message_types == {
        zorv.MessageType.TRACE_REQUEST}


def test_connect_receive_filter_and_jsonrpc(client, standin):
    bus = client.messagebus
    everything = Recorder()
    rpc_only = Recorder(message_types=[zorv.MessageType.JSONRPC_RESPONSE])
    with everything.register(bus), rpc_only.register(bus):
        bus.connect()
        assert bus.connected
        assert eventually(lambda: everything.of("established"))
        assert everything.threads and threading.get_ident() not in everything.threads
        assert everything.messagebus is bus
        assert eventually(lambda: bus.subscribed_channels == ["@", "$", "session:standin"])
        standin.bus_send(records=[
            {"type": "trace_request", "expires": 0, "trace": {"a": 1}},
            {"type": "trace_request", "expires": 1},
            {"type": "other_kind"},
            {"type": "jsonrpc_response", "rpc_id": 5, "result": {"__bytes__": "00ff"}},
        ], raw=["00"])
        assert eventually(lambda: len(rpc_only.of("message")) == 1)
        assert eventually(lambda: len(everything.of("message")) == 4)
        kinds = sorted(type(e[1]).__name__ for e in everything.of("message"))
        assert kinds == ["ChannelSubscriptionEventMessage", "JSONRPCResponseMessage", "Message",
                         "TraceRequestMessage"]
        assert [type(e[1]).__name__ for e in everything.of("expired")] == ["TraceRequestMessage"]
        assert rpc_only.of("message")[0][1].result == b"\x00\xff"
        assert rpc_only.of("expired") == []

        assert bus.jsonrpc("echo_params", [1, "x", None]) == [1, "x", None]
        assert bus.jsonrpc("echo_params", (2,), return_result_only=False)["result"] == [2]
        standin.scenario(bus_rpc_errors={
            "denied": {"code": 0, "message": "nope",
                       "data": {"class": "BackendPermissionDeniedError"}},
            "broken": {"message": "boom"}})
        with pytest.raises(zorv.ZorvServicePermissionError) as e:
            bus.jsonrpc("denied")
        assert e.value.args[0] == "nope" or "nope" in str(e.value)
        with pytest.raises(zorv.ZorvRpcError) as e:
            bus.jsonrpc("broken")
        assert "boom" in str(e.value)
    request = [r for r in standin.bus_received()["records"] if r["type"] == "jsonrpc_request"][0]
    assert (request["sender"], request["channel"], request["api_version"]) == (
        "*", "service:config:jsonrpc", "1")
    bus.disconnect()
    assert not bus.connected


def test_refusals_and_1013(client, standin):
    bus = client.messagebus
    standin.scenario(bus_refuse={"status": 503, "times": 1, "headers": {"Retry-After": "120"}})
    with pytest.raises(zorv.ZorvServiceUnavailableError):
        bus.connect()
    assert bus.next_reconnect_wait == 120
    bus.disconnect()


def test_failed_connection_reaches_listeners_as_its_class(client, standin):
    bus = client.messagebus
    rec = Recorder()
    bus.register_messagebus_listener(rec)
    standin.scenario(bus_refuse={"status": 503, "times": 1, "headers": {"Retry-After": "120"}})
    with pytest.raises(zorv.ZorvServiceUnavailableError) as info:
        bus.connect()
    assert eventually(lambda: rec.of("failed"))
    assert rec.of("failed")[0] == ("failed", "ZorvServiceUnavailableError", str(info.value))
    bus.unregister_messagebus_listener(rec)
    bus.disconnect()


def test_1013_close_sets_the_wait(client, standin):
    bus = client.messagebus
    rec = Recorder()
    bus.register_messagebus_listener(rec)
    bus.reconnect_wait_min = bus.reconnect_wait_max = 5
    bus.connect()
    standin.bus_close(1013, "retry-after: 30")
    assert eventually(lambda: rec.of("closed"))
    assert bus.next_reconnect_wait == 35
    assert not bus.connected
    bus.unregister_messagebus_listener(rec)


def test_script_sends_records(client, standin):
    client.connect()
    bus = client.connect_messagebus()
    assert bus.connected and client.messagebus_connected
    bus.send_message(zorv.ChannelSubscriptionRequestMessage(
        sender="@", channel="service:messagebus", channels=["host:a.test"], operation="add"))
    assert eventually(lambda: "host:a.test" in bus.subscribed_channels)
    got = [r for r in standin.bus_received()["records"]
           if r["type"] == "channel_subscription_request"]
    assert got[-1]["channels"] == ["host:a.test"]


def test_jsonrpc_response_listener_waits_for_its_id(client, standin):
    bus = client.messagebus
    listener = zorv.JSONRPCResponseListener(bus, "r-2")
    assert isinstance(listener, zorv.MessagebusListener)
    assert listener.message_types == {zorv.MessageType.JSONRPC_RESPONSE}
    with listener.register(bus):
        bus.connect()
        with pytest.raises(zorv.ZorvServiceTimeoutError,
                           match="Timed out waiting for JSONRPCResponseMessage with rpc_id=r-2$"):
            listener.wait_for_message(timeout=0.2)
        standin.bus_send(records=[{"type": "jsonrpc_response", "rpc_id": "r-1", "result": 1},
                                  {"type": "jsonrpc_response", "rpc_id": "r-2", "result": 2}])
        assert listener.wait_for_message(timeout=10).result == 2
    bus.disconnect()
