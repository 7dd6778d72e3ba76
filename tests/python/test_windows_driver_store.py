"""The new driver integration as scripts see it: driver sources from the
stand-in service copied into numbered directories, drivers added to an
offline Windows tree with Debian's real reged, and the SYSTEM hive read back
with hivexregedit and hivexget (libhivex-bin) to check that every value
arrives as the .reg text gave it."""
import io
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

import zorv
import zorv.windows_driver
from zorv.inf import Architecture, INFFile, INFTargetOSVersion

sys.path.insert(0, os.path.join(os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(__file__) + "/../.."), "tests", "service"))
import peers  # noqa: E402

pytestmark = pytest.mark.skipif(shutil.which("reged") is None or shutil.which("hivexregedit") is None,
                                reason="reged (chntpw) or hivexregedit (libwin-hivex-perl) missing")

PRODUCT, CLIENT = "win10-x64", "client.test.invalid"

NET_INF = r"""[Version]
Signature="$Windows NT$"
Class=Net
ClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}
Provider=%Prov%
DriverVer=05/17/2020,10.0.1.2

[Manufacturer]
%Mfg% = Mfg, NTamd64

[Mfg.NTamd64]
%Dev% = Inst, PCI\VEN_8086&DEV_10D3, PCI\CC_0200
%Dev2% = Inst, PCI\VEN_8086&DEV_1533

[Inst.NTamd64]
AddReg = dev.reg
AddService = e1e, 0x2, svc

[Inst.NTamd64.HW]
AddReg = hw.reg

[svc]
ServiceType = 1
StartType = 3
ErrorControl = 1
ServiceBinary = %12%\e1e.sys
DisplayName = %Dev%
LoadOrderGroup = NDIS
AddReg = svc.reg

[svc.reg]
HKR,,BootFlags,0x00010003,0x4
HKR,Parameters,Path,0x00020000,"%%SystemRoot%%\x\y"
HKLM,System\CurrentControlSet\Control\E1eTest,Level,0x00010001,5
HKLM,Software\E1eTest,Version,,"1.0"
HKR,,"na""me",,"lost in reged"

[dev.reg]
HKR,,Path,,"C:\dir\sub"
HKR,,Quote,,"say ""hi"" \\srv\share\"
HKR,,,,default
HKR,,Filters,0x00010000,"f1","f2"
HKR,,Bin,1,01,ff,00

[hw.reg]
HKR,,Hw,0x00010001,0x10

[Strings]
Prov = "Prov\Inc"
Mfg = "Maker ""M"" Inc"
Dev = "Net ""Fast"" Dev\1"
Dev2 = Other Dev
"""

OTHER_INF = NET_INF.replace("Class=Net", "Class=Display").replace("e1e", "disp")

PREFIX = "HKEY_LOCAL_MACHINE\\SYSTEM"
SZ, EXPAND_SZ, BINARY, DWORD, MULTI_SZ = 1, 2, 3, 4, 7


def empty_hive(root_name="SYSTEM"):
    """An empty registry hive with one root key. Debian ships no hive and
    hivex cannot make one; reged needs one to import into."""
    def sid(*subs):
        return bytes([1, len(subs), 0, 0, 0, 0, 0, 5]) + b"".join(struct.pack("<I", s) for s in subs)
    admins, system = sid(32, 544), sid(18)
    sd = struct.pack("<BBHIIII", 1, 0, 0x8000, 20, 20 + len(admins), 0, 0) + admins + system
    cell = lambda n: (n + 4 + 7) // 8 * 8  # noqa: E731
    hbin = bytearray(4096)
    sk, sk_size = 0x20, cell(20 + len(sd))
    struct.pack_into("<i2sxxIIII", hbin, sk, -sk_size, b"sk", sk, sk, 1, len(sd))
    hbin[sk + 24:sk + 24 + len(sd)] = sd
    name = root_name.encode("ascii")
    nk, nk_size = sk + sk_size, cell(76 + len(name))
    struct.pack_into("<i2sH", hbin, nk, -nk_size, b"nk", 0x2C)  # root key, compressed name
    for offset in (20, 32, 36, 44, 52):  # parent, sub-key lists, value list, class: none
        struct.pack_into("<I", hbin, nk + offset, 0xFFFFFFFF)
    struct.pack_into("<I", hbin, nk + 48, sk)
    struct.pack_into("<H", hbin, nk + 76, len(name))
    hbin[nk + 80:nk + 80 + len(name)] = name
    struct.pack_into("<i", hbin, nk + nk_size, 4096 - nk - nk_size)  # one free cell
    struct.pack_into("<4sII", hbin, 0, b"hbin", 0, 4096)
    base = bytearray(4096)
    struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", 1, 1, 0, 1, 3, 0, 1, nk, 4096, 1)
    checksum = 0
    for (word,) in struct.iter_unpack("<I", base[:508]):
        checksum ^= word
    struct.pack_into("<I", base, 508, checksum)
    return bytes(base + hbin)


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            i += 1
        out.append(text[i])
        i += 1
    return "".join(out)


def split_value_line(line):
    """(name, data text) of `"name"=data` or `@=data`; name "" for the default."""
    if line.startswith("@="):
        return "", line[2:]
    i = 1
    while line[i] != '"':
        i += 2 if line[i] == "\\" else 1
    assert line[i + 1] == "=", line
    return unescape(line[1:i]), line[i + 2:]


def reg_data(data):
    """(type, bytes) of the data part of a .reg value line."""
    if data.startswith('"'):
        assert data.endswith('"'), data
        return SZ, (unescape(data[1:-1]) + "\0").encode("utf-16-le")
    if data.startswith("dword:"):
        return DWORD, struct.pack("<I", int(data[6:], 16))
    if data.startswith("hex:"):
        return BINARY, bytes.fromhex(data[4:].replace(",", ""))
    kind, hexdata = data[4:].split("):", 1)
    return int(kind, 16), bytes.fromhex(hexdata.replace(",", ""))


def parse_reg(text):
    """{key: {name: (type, bytes)}} of .reg key blocks."""
    tree, key = {}, None
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.startswith("["):
            key = line[1:-1]
            tree.setdefault(key, {})
        elif line:
            name, data = split_value_line(line)
            tree[key][name] = reg_data(data)
    return tree


def hive_tree(path):
    """{key: {name: (type, bytes)}} of the hive as hivexregedit exports it,
    keys without the leading "\\"."""
    out = subprocess.run(["hivexregedit", "--export", str(path), "\\"], capture_output=True,
                         check=True, timeout=60).stdout.decode("utf-8", "replace")
    tree, key = {}, None
    for line in out.replace("\\\n", "").splitlines():
        line = line.strip()
        if line.startswith("[\\"):
            key = line[2:-1]
            tree[key] = {}
        elif line.startswith(('"', "@=")):
            name, data = split_value_line(line)
            tree[key][name] = reg_data(data)
    return tree


def importable(tree):
    """What reged makes of the generated blocks: keys below SYSTEM without
    that prefix, CurrentControlSet as ControlSet001; keys elsewhere and
    value names with a quote left out."""
    out = {}
    for key, values in tree.items():
        if not key.upper().startswith(PREFIX + "\\"):
            continue
        rel = key[len(PREFIX) + 1:]
        if rel.lower().startswith("currentcontrolset\\"):
            rel = "ControlSet001" + rel[len("currentcontrolset"):]
        out[rel] = {n: v for n, v in values.items() if '"' not in n}
    return out


@pytest.fixture
def logs():
    zorv.reset_logging()
    stream = io.StringIO()
    zorv.logging_config(stderr_level=4, stderr_file=stream, stderr_format="%(message)s")
    yield stream
    zorv.reset_logging()


@pytest.fixture
def windows(tmp_path):
    base = tmp_path / "win" / "Windows"
    (base / "System32" / "config").mkdir(parents=True)
    (base / "System32" / "config" / "SYSTEM").write_bytes(empty_hive())
    return base


def driver_dir(root, inf_text, name="net.inf"):
    root.mkdir(parents=True)
    (root / name).write_text(inf_text)
    (root / "e1e.sys").write_bytes(b"driver")
    (root / "E1E64.SYS").write_bytes(b"driver 64")
    (root / "sub").mkdir()
    (root / "sub" / "deep.sys").write_bytes(b"not for System32/drivers")
    return root / name


def test_names_bound():
    for name in ("BinarySource", "BinarySourceBinaryType", "BinarySourceAccessType",
                 "BinarySourceOperationType", "integrate_windows_drivers", "add_drivers_to_driver_store"):
        assert getattr(zorv, name) is getattr(zorv.windows_driver, name)
    assert zorv.BinarySourceBinaryType.WINDOWS_DRIVER == "windows_driver"
    assert zorv.BinarySourceAccessType.DEPOT == "depot"
    assert zorv.BinarySourceOperationType.RECURSIVE_COPY == "recursive_copy"
    s = zorv.BinarySource(binary_type=zorv.BinarySourceBinaryType.WINDOWS_DRIVER, access_type="depot",
                          operation_type="recursive_copy", url="/drv")
    assert s.as_dict() == {"binary_type": "windows_driver", "access_type": "depot",
                           "operation_type": "recursive_copy", "url": "/drv", "information": {}}


def test_driver_store_round_trip_through_reged(tmp_path, windows, logs):
    inf_path = driver_dir(tmp_path / "drivers" / "1", NET_INF)
    zorv.add_drivers_to_driver_store([str(inf_path)], str(windows), Architecture.X64)

    inf = INFFile(str(inf_path))
    folder = inf.get_driver_database_dir_name(Architecture.X64)
    store = windows / "System32" / "DriverStore" / "FileRepository" / folder
    assert sorted(str(p.relative_to(store)) for p in store.rglob("*")) == [
        "E1E64.SYS", "e1e.sys", "net.inf", "sub", "sub/deep.sys"]
    assert sorted(os.listdir(windows / "System32" / "drivers")) == ["E1E64.SYS", "e1e.sys"]

    target = INFTargetOSVersion(Architecture.X64)
    text = (inf.get_driver_database_reg(target, oem_inf_name="net.inf")
            + inf.get_services_reg(target, oem_inf_name="net.inf"))
    want = importable(parse_reg(text))
    got = hive_tree(windows / "System32" / "config" / "SYSTEM")
    # reged adds the keys above the imported ones.
    for key in list(got):
        if not got[key] and key not in want and any(k.startswith(key + "\\") for k in want):
            del got[key]
    del got[""]
    package = f"DriverDatabase\\DriverPackages\\{folder}"
    stamp = got[package].pop("ImportDate")
    want[package].pop("ImportDate")
    assert stamp[0] == BINARY and len(stamp[1]) == 8
    assert got == want

    service = got["ControlSet001\\Services\\e1e"]
    display = inf.strings["Dev"]  # quotes inside a string's text are kept as written
    assert '"' in display and "\\" in display
    assert service["DisplayName"] == (SZ, f"@net.inf,%Dev%;{display}\0".encode("utf-16-le"))
    assert service["Owners"] == (MULTI_SZ, "net.inf\0\0".encode("utf-16-le"))
    assert got["ControlSet001\\Control\\E1eTest"]["Level"] == (DWORD, struct.pack("<I", 5))
    device = got[f"{package}\\Configurations\\inst.ntamd64\\Device"]
    assert device["Quote"] == (SZ, 'say ""hi"" \\\\srv\\share\\\0'.encode("utf-16-le"))
    assert device["Path"] == (SZ, "C:\\dir\\sub\0".encode("utf-16-le"))
    assert device[""] == (SZ, "default\0".encode("utf-16-le"))
    assert device["Filters"] == (MULTI_SZ, "f1\0f2\0\0".encode("utf-16-le"))
    assert got[package]["Provider"] == (SZ, "Prov\\Inc\0".encode("utf-16-le"))
    version = got[package]["Version"][1]
    assert version[24:32] == bytes.fromhex("00C09C1BDE2BD601")
    assert version[32:40] == bytes.fromhex("0200010000000A00")
    # A second reader, value by value.
    hive = str(windows / "System32" / "config" / "SYSTEM")
    shown = subprocess.run(["hivexget", hive, "\\ControlSet001\\Services\\e1e\\Parameters", "Path"],
                           capture_output=True, check=True, timeout=60).stdout
    assert shown == b"%SystemRoot%\\x\\y\n"

    lines = logs.getvalue()
    assert "HKEY_LOCAL_MACHINE\\Software\\E1eTest" in lines and "cannot be imported" in lines
    assert 'Registry value "na\\"\\"me" of key' in lines


def test_driver_store_filters_classes_and_fails_on_reged_errors(tmp_path, windows, monkeypatch):
    net = driver_dir(tmp_path / "d" / "1", NET_INF)
    display = driver_dir(tmp_path / "d" / "2", OTHER_INF, "disp.inf")
    # No hive: reged exits 1 after the files were copied.
    (windows / "System32" / "config" / "SYSTEM").unlink()
    with pytest.raises(RuntimeError, match="(?s)^Failed to add registry entries: .*Unable to open/read hive"):
        zorv.add_drivers_to_driver_store([str(net), str(display)], str(windows), "x64",
                                         driver_classes=["Display"])
    repository = windows / "System32" / "DriverStore" / "FileRepository"
    assert [p.name.split("_")[0] for p in repository.iterdir()] == ["disp.inf"]
    # The folder is there now: a second run fails before copying anything.
    with pytest.raises(OSError) as info:
        zorv.add_drivers_to_driver_store([str(display)], str(windows), "x64")
    assert info.value.errno == 17
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    shutil.rmtree(repository)
    with pytest.raises(OSError) as info:
        zorv.add_drivers_to_driver_store([str(display)], str(windows), "x64")
    assert info.value.errno == 2


@pytest.fixture(scope="module")
def standin():
    pki = peers.make_pki()
    s = peers.Standin(pki)
    yield s
    s.stop()
    shutil.rmtree(pki, ignore_errors=True)


@pytest.fixture
def service(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    c = zorv.ServiceClient(standin.address, username=CLIENT, password="0123456789abcdef0123456789abcdef",
                           verify="accept_all")
    yield c
    c.stop()


def source(url, inf_file=None, access="depot", operation="recursive_copy"):
    return {"binary_type": "windows_driver", "access_type": access, "operation_type": operation,
            "url": url, "information": {} if inf_file is None else {"inf_file": inf_file}}


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.is_dir()) for p in root.rglob("*"))


def test_integrate_windows_drivers_with_stand_in_service(standin, service, tmp_path, windows, logs):
    depot = tmp_path / "depot"
    driver_dir(depot / "drivers" / "net", NET_INF)
    driver_dir(depot / "drivers" / "disp", OTHER_INF, "disp.inf")
    (tmp_path / "outside.inf").write_text(NET_INF)
    standin.scenario(driver_sources={f"{PRODUCT} {CLIENT} x64": [
        source("/drivers/net", "net.inf"),
        source("/drivers/net", "net.inf", access="url"),
        source("/drivers/../..", "outside.inf"),
        source("/drivers/disp", "../../../outside.inf"),
        source("/drivers/disp", "/etc/passwd"),
        source("/drivers/disp", "disp.inf"),
    ]})
    before = snapshot(tmp_path)
    destination = tmp_path / "win" / "drivers"
    zorv.integrate_windows_drivers(service=service, source=str(depot), destination=str(destination),
                                   product_id=PRODUCT, client_id=CLIENT, architecture=Architecture.X64,
                                   add_driver_classes_to_driver_store=["Net"],
                                   windows_base_path=str(windows))
    rpc = [c["body"] for c in standin.calls() if (c.get("body") or {}).get("method") == "driver_getSources"]
    assert [r["params"] for r in rpc] == [[PRODUCT, CLIENT, "x64", None]]
    assert sorted(os.listdir(destination)) == ["1", "2"]
    assert (destination / "1" / "net.inf").read_text() == NET_INF
    assert (destination / "2" / "disp.inf").read_text() == OTHER_INF
    # Only the Net driver went into the store and the hive.
    repository = windows / "System32" / "DriverStore" / "FileRepository"
    assert [p.name.split("_")[0] for p in repository.iterdir()] == ["net.inf"]
    hive = hive_tree(windows / "System32" / "config" / "SYSTEM")
    assert "ControlSet001\\Services\\e1e" in hive and "ControlSet001\\Services\\disp" not in hive
    # Nothing changed outside the destination and the Windows tree.
    after = [e for e in snapshot(tmp_path) if not e[0].startswith(("win/", "home"))]
    assert after == [e for e in before if not e[0].startswith(("win/", "home"))]
    lines = logs.getvalue()
    assert "Binary access type 'url' is not supported" in lines
    assert lines.count("leaves its directory") == 3


def test_integrate_windows_drivers_takes_source_records(tmp_path):
    (tmp_path / "src" / "a").mkdir(parents=True)
    (tmp_path / "src" / "a" / "x.inf").write_text("x")

    class Service:
        calls = []

        def jsonrpc(self, method, params=None):
            self.calls.append((method, params))
            return [zorv.BinarySource(binary_type="windows_driver", access_type="depot",
                                      operation_type="recursive_copy", url="/a",
                                      information={"inf_file": "x.inf"})]

    dest = tmp_path / "dest"
    zorv.integrate_windows_drivers(service=Service(), source=tmp_path / "src", destination=dest,
                                   product_id="p", client_id="c", architecture="arm64", os_version="10.0")
    assert Service.calls == [("driver_getSources", ["p", "c", "arm64", "10.0"])]
    assert (dest / "1" / "x.inf").read_text() == "x"
    with pytest.raises(ValueError, match="^windows_base_path must be provided"):
        zorv.integrate_windows_drivers(service=Service(), source="s", destination="d", product_id="p",
                                       client_id="c", architecture="x64",
                                       add_driver_classes_to_driver_store=["Net"])
    with pytest.raises(TypeError):
        zorv.integrate_windows_drivers(Service(), "s", "d", "p", "c", "x64")


def test_integrate_windows_drivers_downloads_from_webdav_depot(tmp_path, monkeypatch):
    """The depot client is a service client on a real WebDAV server."""
    if shutil.which("rclone") is None:
        pytest.skip("rclone missing")
    monkeypatch.setenv("HOME", str(tmp_path))
    root = tmp_path / "dav"
    driver_dir(root / "win10-x64" / "drivers" / "net", NET_INF)
    (root / "rpc").write_bytes(b"")  # the client's first HEAD
    pki = peers.make_pki()
    server = peers.RcloneWebdav(pki, str(root), "depot", "depot-secret-7f3a9c")
    try:
        depot = zorv.ServiceClient(server.address, username="depot", password="depot-secret-7f3a9c",
                                   verify="accept_all")

        class Service:
            def jsonrpc(self, method, params=None):
                return [source("/drivers/net", "net.inf"), source("/drivers/../../..", "x.inf")]

        dest = tmp_path / "dest"
        zorv.integrate_windows_drivers(service=Service(), source="win10-x64", destination=dest,
                                       product_id=PRODUCT, client_id=CLIENT, architecture="x64",
                                       depot=depot)
        depot.stop()
        assert snapshot(dest) == [("1", True), ("1/E1E64.SYS", False), ("1/e1e.sys", False),
                                  ("1/net.inf", False), ("1/sub", True), ("1/sub/deep.sys", False)]
        assert (dest / "1" / "net.inf").read_text() == NET_INF
    finally:
        server.stop()
        shutil.rmtree(pki, ignore_errors=True)
