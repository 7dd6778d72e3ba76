"""The service client as scripts see it, against the stand-in service."""
import os
import shutil
import sys
import threading

import pytest

import zorv

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../.."), "tests", "service"))
import peers  # noqa: E402

INTERFACE = [
    {"name": "host_getObjects", "params": ["*attributes", "**filter"], "args": ["self", "attributes"],
     "varargs": None, "keywords": "filter", "defaults": [[]], "deprecated": False},
    {"name": "log_write", "params": ["logType", "data", "*objectId", "*append"],
     "args": ["self", "logType", "data", "objectId", "append"], "varargs": None, "keywords": None,
     "defaults": [None, False]},
    {"name": "echo_params", "params": ["*args"], "args": ["self"], "varargs": "args",
     "keywords": None, "defaults": None},
]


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
def client(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    standin.scenario(server="zorvconfd 4.3.20.1", interface=INTERFACE)
    standin.reset()
    c = zorv.ServiceClient(standin.address, username="client.test.invalid",
                           password="0123456789abcdef0123456789abcdef", verify="accept_all",
                           jsonrpc_create_methods=True)
    yield c
    c.stop()


def test_verification_flags_equal_their_texts():
    assert zorv.ServiceVerificationFlags.STRICT_CHECK == "strict_check"
    assert [f.value for f in zorv.ServiceVerificationFlags] == [
        "strict_check", "qel_zorv_ca", "accept_all", "zorv_ca", "replace_expired_ca"]
    c = zorv.ServiceClient("server1", verify=["strict_check", zorv.ServiceVerificationFlags.QEL_ZORV_CA])
    assert c.verify == ["strict_check", "zorv_ca"]
    assert zorv.ServiceClient("server1").verify == [zorv.ServiceVerificationFlags.STRICT_CHECK]
    with pytest.raises(ValueError, match="^Invalid verification mode bogus$"):
        zorv.ServiceClient("server1", verify="bogus")


def test_construction_errors_and_accessors():
    with pytest.raises(ValueError, match="Protocol http not supported"):
        zorv.ServiceClient("http://server1")
    with pytest.raises(ValueError, match="Invalid session cookie"):
        zorv.ServiceClient("server1", session_cookie="nocookie")
    c = zorv.ServiceClient(["https://server1", "server1"], session_lifetime=0, user_agent="ua")
    assert c.addresses == ["https://server1:4447", "https://server1:4447"]
    assert c.default_headers == {"User-Agent": "ua", "X-zorv-version": "4.3.41.3",
                                 "X-zorv-session-lifetime": "1"}
    with pytest.raises(ValueError, match="Service address undefined"):
        zorv.ServiceClient().base_url


def test_methods_by_name(client, standin):
    client.connect()
    assert client.server_version == "4.3.20.1"
    client.host_getObjects(type="ZorvClient", id="a.b.c")
    assert standin.calls()[-1]["body"]["params"] == [[], {"type": "ZorvClient", "id": "a.b.c"}]
    assert client.echo_params(1, 2) == [[1, 2]]
    assert client.echo_params() == [[]]
    client.log_write("bootimage", "text", objectId="c.test.invalid")
    assert standin.calls()[-1]["body"]["params"] == ["bootimage", "text", "c.test.invalid", False]
    with pytest.raises(TypeError, match=r"^log_write\(\) missing 1 required positional argument: 'data'$"):
        client.log_write("bootimage")
    with pytest.raises(TypeError, match=r"^log_write\(\) got an unexpected keyword argument 'extra'$"):
        client.log_write("bootimage", "text", extra=1)
    with pytest.raises(TypeError, match=r"^log_write\(\) takes 4 positional arguments but 5 were given$"):
        client.log_write(1, 2, 3, 4, 5)
    with pytest.raises(AttributeError):
        client.no_such_method()
    assert "host_getObjects" in dir(client)

    class Backend:
        pass
    backend = Backend()
    client.create_jsonrpc_methods(backend)
    assert backend.echo_params(3) == [[3]]


def test_jsonrpc_named_params_and_errors(client, standin):
    client.connect()
    with pytest.raises(ValueError, match="^Invalid param 'id' for method 'host_getObjects'$"):
        client.jsonrpc("host_getObjects", {"id": "a.b.c"})
    standin.scenario(server="zorvconfd 4.3.20.1", interface=INTERFACE,
                     rpc_errors={"m": {"status": 500, "body": '{"error": {"message": "boom"}}',
                                       "content_type": "application/json"}})
    with pytest.raises(zorv.ZorvRpcError, match="boom"):
        client.jsonrpc("m")


def test_listeners_subclassed_in_python(client):
    events = []
    done = threading.Event()

    class Listener(zorv.ServiceConnectionListener):
        def connection_established(self, service_client):
            events.append(("established", service_client is client, threading.current_thread() is threading.main_thread()))
            done.set()

        def connection_closed(self, service_client):
            events.append(("closed",))

    listener = Listener()
    with listener.register(client):
        client.connect()
        assert done.wait(10)
    client.disconnect()
    assert events[0] == ("established", True, False)
    assert ("closed",) not in events  # unregistered before the disconnect


def test_refusals_and_response(client, standin):
    standin.scenario(responses={"HEAD /rpc": {"status": 401, "body": "nope"}})
    with pytest.raises(zorv.ZorvServiceAuthenticationError) as info:
        client.connect()
    assert info.value.status_code == 401
    standin.scenario(responses={"GET /empty": {"status": 204}})
    status, reason, headers, content = client.request("GET", "/empty")
    assert (status, reason, content) == (204, "No Content", b"")
    assert headers["server"] == "zorvconfd 4.3.20.1"


def test_response_headers_ignore_case_also_after_changes(client, standin):
    standin.scenario(responses={"GET /empty": {"status": 204}})
    headers = client.request("GET", "/empty").headers
    assert isinstance(headers, dict)
    assert headers["SERVER"] == headers.get("server") == "zorvconfd 4.3.20.1"
    assert "sErVeR" in headers and "X-Missing" not in headers and headers.get("x-missing") is None
    headers.update({"X-Added": "1"})
    headers.setdefault("X-Default", "2")
    assert (headers["x-added"], headers.get("X-DEFAULT"), "x-default" in headers) == ("1", "2", True)
    headers["x-added"] = "3"
    assert list(headers)[-2:] == ["X-Default", "x-added"] and headers["X-ADDED"] == "3"
    del headers["X-DEFAULT"]
    assert "x-default" not in headers and len(headers) == len(dict(headers.items()))


def test_connection_scope_get_and_post(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    standin.scenario(server="zorvconfd 4.3.20.1")
    c = zorv.ServiceClient(standin.address, verify=zorv.ServiceVerificationFlags.ACCEPT_ALL)
    with c.connection():
        assert c.connected
        assert c.get("/ssl/ca-certs.pem").status_code == 200
        with pytest.raises(zorv.ZorvServiceError) as info:
            c.post("/missing", data=b"x")
        assert info.value.status_code == 404
    assert not c.connected


def test_results_as_model_objects(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    hosts = [{"type": "ZorvClient", "id": "client.test.invalid"}]
    standin.scenario(server="zorvconfd 4.3.20.1", interface=INTERFACE,
                     rpc_results={"host_getObjects": hosts, "host_getHashes": hosts})
    c = zorv.ServiceClient(standin.address, verify="accept_all", jsonrpc_create_objects=True,
                           jsonrpc_create_methods=True)
    c.connect()  # the methods are offered once the interface is loaded
    objects = c.host_getObjects(id="client.test.invalid")
    assert isinstance(objects[0], zorv.ZorvClient)
    assert objects[0].id == "client.test.invalid"
    assert isinstance(c.jsonrpc("host_getHashes")[0], dict)
    c.echo_params(objects[0])
    sent = standin.calls()[-1]["body"]["params"][0][0]
    assert sent["type"] == "ZorvClient" and sent["id"] == "client.test.invalid"
    c.stop()


def test_connection_failed_listener_gets_the_error(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    got = []
    done = threading.Event()

    class Listener(zorv.ServiceConnectionListener):
        def connection_failed(self, service_client, exception):
            got.append(exception)
            done.set()

    c = zorv.ServiceClient(f"https://127.0.0.1:{peers.free_port()}", verify="accept_all")
    c.register_connection_listener(Listener())
    with pytest.raises(zorv.ZorvServiceConnectionError):
        c.connect()
    assert done.wait(10)
    assert isinstance(got[0], zorv.ZorvServiceConnectionError)
    c.stop()


def test_messagebus_needs_a_server_that_offers_it(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    standin.scenario(server="zorvconfd 4.2.0.286")
    c = zorv.ServiceClient(standin.address, verify="accept_all")
    c.connect()
    with pytest.raises(RuntimeError, match=r"^Messagebus not available \(connected to: zorvconfd 4\.2\.0\.286\)$"):
        c.assert_messagebus_connected()
    c.stop()


def test_request_primitive_url_and_upload_reader(client, standin, tmp_path):
    assert client._get_url("rpc") == client.base_url + "/rpc"
    assert client._get_url("/dav/x") == client.base_url + "/dav/x"
    # The primitive does not connect first and takes the caller's statuses and verification.
    standin.scenario(responses={"PUT /upload/f.bin": {"status": 201, "body": "made"}})
    source = tmp_path / "f.bin"
    source.write_bytes(b"x" * 20000)
    progress = []
    with zorv.UploadFile(str(source), lambda done, size: progress.append((done, size))) as reader:
        assert reader.size == 20000
        response = client._request("PUT", "/upload/f.bin", data=reader, write_timeout=60,
                                   verify=False, allow_status_codes=[201])
    assert not client.connected
    assert (response.status_code, response.content) == (201, b"made")
    assert progress[0] == (0, 20000) and progress[-1] == (20000, 20000)
    put = standin.calls()[-1]
    assert (put["method"], put["headers"]["Content-Length"]) == ("PUT", "20000")
    with pytest.raises(zorv.ZorvServiceError) as info:
        client._request("GET", "/missing", verify=False)
    assert info.value.status_code == 404
    with pytest.raises(FileNotFoundError):
        zorv.UploadFile(str(tmp_path / "absent"))


def test_rpc_timeout_tables():
    assert zorv.RPC_TIMEOUTS["depot_librsyncPatchFile"] == 86400
    assert zorv.RPC_TIMEOUTS_DEFAULT == 300
    [(pattern, seconds)] = zorv.RPC_TIMEOUTS_REGEX.items()
    assert pattern.search("hostControlSafe_reboot") and seconds == 10
    for name in ("depot_installPackage", "hostControl_x", "host_getObjects"):
        want = zorv.RPC_TIMEOUTS.get(name) or next(
            (s for p, s in zorv.RPC_TIMEOUTS_REGEX.items() if p.search(name)), zorv.RPC_TIMEOUTS_DEFAULT)
        assert zorv.get_rpc_timeout(name) == want
