"""Backend stacks called by method name from Python, their interface records
bound by CPython's own inspect.Signature and by the service client's binder,
and modification listeners written in Python."""
import inspect
import json
import os
import shutil
import sys

import pytest

import zorv

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../.."), "tests", "service"))
import peers  # noqa: E402


def make_stack(**options):
    store = zorv.MemoryBackend(depotId="d1.dom.tld")
    stack = zorv.ExtendedConfigDataBackend(store, **options)
    store._setContext(stack)
    return store, stack


def signature(record):
    """The record as an inspect.Signature (the receiver left out)."""
    args = record["args"][1:]
    defaults = record["defaults"] or []
    first_default = len(args) - len(defaults)
    params = []
    for i, name in enumerate(args):
        default = defaults[i - first_default] if i >= first_default else inspect.Parameter.empty
        params.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default))
    if record["varargs"]:
        params.append(inspect.Parameter(record["varargs"], inspect.Parameter.VAR_POSITIONAL))
    if record["keywords"]:
        params.append(inspect.Parameter(record["keywords"], inspect.Parameter.VAR_KEYWORD))
    return inspect.Signature(params)


def sample_calls(record):
    """(args, kwargs) pairs that bind, and some that must not."""
    args = record["args"][1:]
    required = len(args) - len(record["defaults"] or [])
    calls = [
        ([f"v{i}" for i in range(required)], {}),
        ([], {name: f"k{i}" for i, name in enumerate(args[:required])}),
        ([f"p{i}" for i in range(len(args))], {}),
        ([f"v{i}" for i in range(required)], {"extraKey": "x"}),
        ([f"p{i}" for i in range(len(args) + 1)], {}),
    ]
    if required:
        calls.append(([], {name: 1 for name in args[1:required]}))
    if len(args) > required:
        calls.append(([f"v{i}" for i in range(required)], {args[-1]: "last"}))
    return calls


def expected_params(record, bound):
    """The JSON-RPC parameter list for a call CPython bound."""
    bound.apply_defaults()
    params = [bound.arguments[name] for name in record["args"][1:]]
    if record["varargs"]:
        params.append(list(bound.arguments.get(record["varargs"], ())))
    if record["keywords"]:
        params.append(dict(bound.arguments.get(record["keywords"], {})))
    return params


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


def test_records_bind_as_cpython_and_the_service_client_bind_them(standin, tmp_path, monkeypatch):
    _, stack = make_stack()
    records = stack.backend_getInterface()
    assert records == zorv.describeInterface(stack)
    assert [r["name"] for r in records] == sorted(r["name"] for r in records)
    monkeypatch.setenv("HOME", str(tmp_path))
    standin.scenario(server="zorvconfd 4.3.20.1", interface=json.loads(json.dumps(records)))
    client = zorv.ServiceClient(standin.address, username="client.test.invalid",
                                password="0123456789abcdef0123456789abcdef", verify="accept_all",
                                jsonrpc_create_methods=True)
    try:
        client.connect()
        expected = []
        checked = refused = 0
        for record in records:
            name = record["name"]
            if name in ("backend_getInterface", "backend_exit"):
                continue
            sig = signature(record)
            for args, kwargs in sample_calls(record):
                try:
                    bound = sig.bind(*args, **kwargs)
                except TypeError:
                    with pytest.raises(TypeError):
                        getattr(client, name)(*args, **kwargs)
                    refused += 1
                    continue
                getattr(client, name)(*args, **kwargs)
                expected.append((name, expected_params(record, bound)))
                checked += 1
        sent = [(c["body"]["method"], c["body"]["params"]) for c in standin.calls()
                if isinstance(c.get("body"), dict) and c["body"].get("method") not in (None, "backend_getInterface")]
        assert sent[-len(expected):] == expected
        assert checked > 800 and refused > 200
    finally:
        client.stop()


def test_worked_example_records():
    store, stack = make_stack()
    by_name = {r["name"]: r for r in stack.backend_getInterface()}
    assert by_name["host_getObjects"] == {
        "name": "host_getObjects", "params": ["*attributes", "**filter"], "args": ["self", "attributes"],
        "varargs": None, "keywords": "filter", "defaults": [[]], "deprecated": False,
        "alternative_method": None, "doc": None, "annotations": {}}
    assert by_name["host_createObjects"]["params"] == ["hosts"]
    assert by_name["productOnDepot_delete"]["params"] == ["productId", "depotId", "*productVersion", "*packageVersion"]
    assert str(inspect.signature(lambda: None)) == "()"
    assert str(signature(by_name["host_getIdents"])) == "(returnType='unicode', **filter)"


def test_stack_by_method_name():
    store, stack = make_stack()
    with stack:
        stack.host_createZorvClient("c1.dom.tld", description="desk")
        stack.host_createZorvDepotserver(id="d1.dom.tld")
        clients = stack.host_getObjects(type="ZorvClient")
        assert [type(c).__name__ for c in clients] == ["ZorvClient"]
        assert clients[0].description == "desk"
        assert stack.host_getIdents(returnType="str") == ["c1.dom.tld", "d1.dom.tld"]
        assert stack._call("host_getIdents", "dict", id="d1.*") == [{"id": "d1.dom.tld"}]
        assert "host_createZorvClient" in dir(stack)
        assert repr(stack) == "<ExtendedConfigDataBackend(configDataBackend=<MemoryBackend()>)>"
        assert stack._objectHashMatches({"type": "ZorvConfigserver"}, type="ZorvDepotserver")
        with pytest.raises(zorv.BackendError, match="Testing match of filter NoSuchClass"):
            stack._objectHashMatches({"type": "ZorvClient"}, type="NoSuchClass")
        with pytest.raises(zorv.BackendBadValueError, match="Class Host has no attribute 'nosuchattribute'"):
            stack.host_getObjects(attributes=["nosuchattribute"])
        with pytest.raises(zorv.BackendReferentialIntegrityError,
                           match="Config with id 'no.config' not found"):
            stack.configState_create("no.config", "c1.dom.tld")
        with pytest.raises(TypeError, match=r"host_delete\(\) missing 1 required positional argument: 'id'"):
            stack.host_delete()
        with pytest.raises(AttributeError):
            stack.no_such_method
        stack.backend_setOptions({"returnObjectsOnUpdateAndCreate": True})
        created = stack.host_createObjects([{"type": "ZorvClient", "id": "c2.dom.tld"}])
        assert [h.id for h in created] == ["c2.dom.tld"]
        assert stack.backend_getOptions()["additionalReferentialIntegrityChecks"] is True
        stack.host_delete(None)
        assert stack.host_getObjects() == []


def test_listeners_written_in_python():
    store, stack = make_stack()
    tracker = zorv.ModificationTrackingBackend(store)
    events = []

    class Listener(zorv.BackendModificationListener):
        def objectInserted(self, backend, obj):
            events.append(("inserted", backend is tracker, obj["id"]))
            raise RuntimeError("a failing listener stops nothing")

        def backendModified(self, backend):
            events.append(("modified",))

    class DuckListener:
        def objectsDeleted(self, backend, objs):
            events.append(("deleted", len(objs)))

    listener = Listener()
    tracker.addBackendChangeListener(listener)
    tracker.addBackendChangeListener(listener)
    tracker.addBackendChangeListener(DuckListener())
    tracker.host_insertObject({"type": "ZorvClient", "id": "c1.dom.tld"})
    tracker.host_getObjects()
    tracker.host_deleteObjects([{"type": "ZorvClient", "id": "c1.dom.tld"}])
    assert events == [("inserted", True, "c1.dom.tld"), ("modified",), ("deleted", 1), ("modified",)]
    tracker.removeBackendChangeListener(listener)
    events.clear()
    tracker.host_insertObject({"type": "ZorvClient", "id": "c2.dom.tld"})
    assert events == []


def test_threads_share_one_stack():
    import threading
    store, stack = make_stack()

    def work(n):
        stack.host_createObjects([{"type": "ZorvClient", "id": f"t{n}-{i}.dom.tld"} for i in range(200)])
        for i in range(0, 200, 10):
            assert stack.host_getIdents(id=f"t{n}-{i}.dom.tld") == [f"t{n}-{i}.dom.tld"]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert len(stack.host_getIdents()) == 800
