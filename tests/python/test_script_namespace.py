"""The namespace setup scripts run in: every name the environment promises
(typos included), the Context bag, the script run and the driver-integration
switch."""
import os
import sys
import traceback

import pytest

import zorv

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", ""), "tests", "e2e"))
from script_names import ALL_NAMES, FLOW_PARTS_ELSEWHERE, LIBRARY  # noqa: E402


def test_every_promised_name_or_the_table_of_missing_ones():
    ns = zorv._new_flow_namespace(routines=True)
    expected_missing = set(zorv._missing_script_names())
    absent = {name for name in ALL_NAMES if name not in ns}
    # The table of missing names is exact: a name that arrives (or goes)
    # fails here until the table says so.
    assert absent == expected_missing
    assert expected_missing <= set(LIBRARY) | set(FLOW_PARTS_ELSEWHERE)
    assert ns["process_terminal_message"] is zorv.process_messagebus_message
    assert ns["os"] is os and ns["__name__"] == "__main__"


def test_context_bag_and_computed_attributes():
    ns = zorv._new_flow_namespace()
    context = ns["context"]
    assert isinstance(context, ns["Context"])
    context.foo = 1
    assert context.foo == 1
    with pytest.raises(AttributeError, match=r"^No such attribute in Context: 'bar'$"):
        context.bar
    ns["SCRIPT_PATH"] = "win10"
    assert (context.script_path, context.depot_script_path, context.pelkin_in) == (
        "/mnt/zorv/win10", "/win10", "/pelkin.in")
    ns["SCRIPT_PATH"] = "/tmp"
    assert context.script_path == "/tmp"
    ns["isUEFI"] = lambda: True
    context.boot_mode = "bios"
    assert context.boot_mode == "uefi"
    ns["isUEFI"] = lambda: False
    assert context.boot_mode == "bios"
    context._private = 5
    assert context._private == 5


def run_script(ns, tmp_path, text, name="setup.py", setup_script=True):
    path = tmp_path / name
    path.write_text(text)
    if setup_script:
        ns["actionScript"] = str(path)
    zorv._run_flow_script(ns, str(path))
    return path


def test_script_run_in_the_namespace(tmp_path):
    ns = zorv._new_flow_namespace()
    ns["productId"] = "win10"
    run_script(ns, tmp_path, "productOnClient = ProductOnClient(productId, 'NetbootProduct', "
               "'pc1.example.org', installationStatus='installed')\n"
               "rebootWanted = True\ncontext.answer = forceInt('42')\n")
    assert ns["productOnClient"].installationStatus == "installed"
    assert ns["rebootWanted"] is True and ns["context"].answer == 42

    with pytest.raises(zorv.CanceledException):
        run_script(ns, tmp_path, "raise CanceledException('user said no')\n")
    with pytest.raises(ZeroDivisionError) as failure:
        run_script(ns, tmp_path, "x = 1\n\ndef f():\n    return 1 / 0\n\nf()\n", "broken.py")
    # The traceback names the script's file and line.
    frames = [(f.filename, f.lineno) for f in traceback.extract_tb(failure.value.__traceback__)]
    assert (str(tmp_path / "broken.py"), 4) in frames, frames


class _Box:
    def __init__(self):
        self.text = ""

    def addText(self, text):
        self.text += text


class _UI:
    def __init__(self):
        self.box = _Box()

    def getMessageBox(self):
        return self.box


def test_script_messages_reach_the_message_box(tmp_path):
    ns = zorv._new_flow_namespace()
    ns["ui"] = _UI()
    ns["product"] = {"name": "Windows 10"}
    run_script(ns, tmp_path, "scriptMessageSubject.setMessage('Partitioning')\n"
               "scriptMessageSubject.setMessage('Copying files')\n"
               "title = scriptMessageSubject.getTitle()\n")
    assert ns["ui"].box.text == "Partitioning\nCopying files\n"
    assert ns["title"] == "Windows 10"
    assert isinstance(ns["scriptMessageObserver"], ns["ScriptMessageObserver"])
    # A pre-script (not the setup script) gets no channel of its own.
    ns["scriptMessageSubject"] = None
    run_script(ns, tmp_path, "pass\n", name="pre.py", setup_script=False)
    assert ns["scriptMessageSubject"] is None


class _Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, **kwargs):
        self.calls.append(kwargs)


def test_new_driver_integration_switch(tmp_path):
    ns = zorv._new_flow_namespace()
    legacy = ns.get("integrateWindowsHardwareDrivers")
    record = _Recorder()
    ns.update(integrate_windows_drivers=record, productId="win10", clientId="pc1.example.org",
              pckey="0123456789abcdef0123456789abcdef", backend="the-backend")
    run_script(ns, tmp_path, "pass\n")
    assert ns.get("integrateWindowsHardwareDrivers") is legacy  # no flag: unchanged

    ns["feature_flags"] = ["new_driver_integration"]
    ns["depot"] = zorv.FileRepository("file:///mnt/zorv")
    run_script(ns, tmp_path,
               "result = integrateWindowsHardwareDrivers('/src', '/dst', [])\n"
               "additional = integrateAdditionalWindowsDrivers('/a', '/b', ['x'])\n")
    assert ns["result"] is None and ns["additional"] is None
    (call,) = record.calls
    assert call["source"] == "/mnt/zorv" and call["depot"] is None
    assert str(call["destination"]) == "/dst" and call["product_id"] == "win10"
    assert call["client_id"] == "pc1.example.org" and call["service"] == "the-backend"

    ns["depot"] = zorv.WebDAVRepository("webdavs://depot.example.org:4447/repository")
    ns["integrateWindowsHardwareDrivers"]("/src", "/dst", [])
    depot = record.calls[-1]["depot"]
    assert record.calls[-1]["source"] == "/repository"
    assert depot.base_url == "https://depot.example.org:4447"

    ns["depot"] = None  # a local script: no depot URL
    with pytest.raises(ValueError):
        ns["integrateWindowsHardwareDrivers"]("/src", "/dst", [])
