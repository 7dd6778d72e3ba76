"""Module-level names of the service connection and the CA file operations."""

import contextvars
import threading

import pytest

import zorv


def test_version_gates_and_constants():
    assert (zorv.MIN_VERSION_GZIP, zorv.MIN_VERSION_MSGPACK, zorv.MIN_VERSION_LZ4,
            zorv.MIN_VERSION_SESSION_API, zorv.MIN_VERSION_MESSAGEBUS,
            zorv.MIN_VERSION_CA_CERTS) == ("4.2.0.0", "4.2.0.171", "4.2.0.171", "4.2.0.285",
                                           "4.2.0.287", "4.3.18.15")
    assert zorv.no_proxy_addresses == ["localhost", "127.0.0.1", "ip6-localhost",
                                       "ip6-loopback", "::1"]
    builtin = zorv.Certificate.from_pem(zorv.QEL_ZORV_CA)
    assert zorv.is_self_signed(builtin) and builtin.common_name


def test_callback_thread_runs_in_copied_context():
    var = contextvars.ContextVar("var", default="unset")
    var.set("creator")
    seen = {}

    def callback(service_client, extra):
        seen.update(client=service_client, extra=extra, var=var.get(),
                    thread=threading.current_thread())

    thread = zorv.CallbackThread(callback, service_client="client", extra=1)
    var.set("changed later")
    assert thread.daemon and thread.name == "zorvservice-CallbackThread"
    thread.start()
    thread.join(timeout=30)
    assert seen == {"client": "client", "extra": 1, "var": "creator", "thread": thread}


def test_callback_thread_error_goes_no_further(monkeypatch, capfd):
    hooked = []
    monkeypatch.setattr(threading, "excepthook", hooked.append)

    def failing():
        raise ValueError("boom")

    thread = zorv.CallbackThread(failing)
    thread.start()
    thread.join(timeout=30)
    assert not thread.is_alive() and hooked == []
    err = capfd.readouterr().err
    assert "Error in <CallbackThread(zorvservice-CallbackThread, started daemon" in err
    assert ">: boom" in err and "ValueError: boom" in err


@pytest.mark.parametrize("address, local", [
    ("https://localhost:4447", True),
    ("127.0.0.1", True),
    ("https://[::1]:4441", True),
    ("https://192.0.2.77:4447", False),
])
def test_is_local_address(address, local):
    assert zorv.is_local_address(address) is local
    assert zorv.ServiceClient.is_local_address(address) is local


def test_websocket_trace_routing():
    assert zorv.isEnabledForTrace() in (True, False)
    zorv.websocket_trace("line")
    zorv.websocket_dump("title", "GET / HTTP/1.1\r\nAuthorization: Basic eA==\r\n")


def make_cert(cn, days=1):
    cert, _ = zorv.create_ca(subject={"CN": cn, "O": "Org"}, valid_days=days, bits=1024)
    return cert


def test_certs_from_pem_skips_broken_blocks():
    a, b = make_cert("a"), make_cert("b")
    text = ("junk\n" + a.pem() + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
            + b.pem().replace("-----BEGIN", "--BEGIN"))
    assert zorv.ServiceClient.certs_from_pem(text) == [a, b]


def test_ca_file_write_read(tmp_path):
    path = tmp_path / "dir" / "ca-certs.pem"
    client = zorv.ServiceClient("https://192.0.2.10", ca_cert_file=str(path))
    assert client.get_zorv_ca_certs() == []
    a, a2, b = make_cert("a"), make_cert("a", 2), make_cert("b")
    client.write_ca_cert_file([a, a2, b])
    assert path.read_text() == a.pem() + b.pem()
    assert client.read_ca_cert_file() == [a, b]
    assert client.read_ca_cert_file(with_lock=False) == [a, b]
    assert client.get_zorv_ca_certs(with_lock=True) == [a, b]
    client.write_ca_cert_file([b], force=True, with_lock=False)
    assert client.read_ca_cert_file() == [b]
    with pytest.raises(TypeError):
        client.write_ca_cert_file([a], True)


def test_ca_file_operations_need_a_file():
    client = zorv.ServiceClient("https://192.0.2.10")
    for call in [client.read_ca_cert_file, lambda: client.write_ca_cert_file([])]:
        with pytest.raises(zorv.ZorvServiceError) as info:
            call()
        assert info.value.message == "No CA cert file defined"
    assert client.get_zorv_ca_certs() == []


def test_get_zorv_config_is_the_process_configuration():
    config = zorv.get_zorv_config()
    assert config is zorv.get_zorv_config()
    assert config is zorv.ZorvConfig()


@pytest.fixture
def configured(monkeypatch):
    """The service URL and host credentials in the process's configuration."""
    config = zorv.get_zorv_config()
    values = [("service", "url", "https://192.0.2.5:4447"), ("host", "id", "client.test.invalid"),
              ("host", "key", "0123456789abcdef0123456789abcdef")]
    old = [(c, k, config.get(c, k)) for c, k, _ in values]
    for category, key, value in values:
        config.set(category, key, value)
    yield
    for category, key, value in old:
        config.set(category, key, value)


def test_backend_manager(configured, monkeypatch):
    connects = []
    monkeypatch.setattr(zorv.BackendManager, "connect", lambda self: connects.append(self),
                        raising=False)
    with pytest.warns(DeprecationWarning, match="use get_service_client"):
        manager = zorv.BackendManager(unknown_option=1)
    assert isinstance(manager, zorv.ServiceClient) and connects == [manager]
    assert manager.addresses == ["https://192.0.2.5:4447"]
    assert manager.username == "client.test.invalid"
    assert manager.password == "0123456789abcdef0123456789abcdef"
    assert manager.verify == ["strict_check"]
    assert manager.ca_cert_file == "/etc/zorv/ssl/zorv-ca-cert.pem"
    assert manager.default_headers["User-Agent"].startswith("BackendManager/4.3.41.3/")
    with pytest.warns(DeprecationWarning):
        assert zorv.BackendManager(username="other").username == "other"
