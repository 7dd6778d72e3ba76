"""Legacy Windows driver readers (INF, pci.ids/usb.ids, txtsetup.oem) and the
legacy driver integration, on real databases (Debian's pci.ids and usb.ids),
Wine's real wine.inf and small trees made here."""
import io
import os
import pathlib
import shutil
import sys

import pytest

import zorv
import zorv.inf
import zorv.windows_driver

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "service"))
import peers  # noqa: E402

DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
WINE_INF = DATA / "third_party" / "wine" / "wine.inf"
PCI_IDS = "/usr/share/misc/pci.ids"


@pytest.fixture
def logs():
    """The library's log lines (warnings and worse) as text."""
    zorv.reset_logging()
    stream = io.StringIO()
    zorv.logging_config(stderr_level=4, stderr_file=stream, stderr_format="%(message)s")
    yield stream
    zorv.reset_logging()
USB_IDS = "/usr/share/misc/usb.ids"


def test_names_bound_flat_and_in_submodules():
    assert zorv.UsbidsFile is zorv.PciidsFile is zorv.inf.UsbidsFile is zorv.inf.PciidsFile
    assert zorv.InfFile is zorv.inf.InfFile and zorv.TxtSetupOemFile is zorv.inf.TxtSetupOemFile
    for name in ("searchWindowsDrivers", "integrateWindowsDrivers", "integrateWindowsHardwareDrivers",
                 "integrateWindowsTextmodeDrivers", "integrateAdditionalWindowsDrivers",
                 "getOemPnpDriversPath"):
        assert getattr(zorv, name) is getattr(zorv.windows_driver, name)
    assert issubclass(zorv.InfFile, zorv.ConfigFile)


# ---------------------------------------------------------------- pci.ids / usb.ids

def test_pciids_real_database():
    ids = zorv.PciidsFile(PCI_IDS)
    assert ids.getVendor("8086") == "Intel Corporation"
    assert ids.getDevice("8086", "10d3") == "82574L Gigabit Network Connection"
    assert ids.getSubDevice("8086", "10d3", "8086", "a01f") == "Gigabit CT Desktop Adapter"
    assert ids.getVendor("1002") == "Advanced Micro Devices, Inc. [AMD/ATI]"
    assert ids.getDevice("1002", "4397") == "SB7x0/SB8x0/SB9x0 USB OHCI0 Controller"
    assert ids.getVendor("ffee") is None and ids.getDevice("8086", "fffe") is None
    with pytest.raises(ValueError, match="Bad hardware vendor id '80G6'"):
        ids.getVendor("80g6")
    with pytest.raises(ValueError, match="Bad hardware device id '123'"):
        ids.getDevice("8086", "123")


def test_usbids_real_database():
    ids = zorv.UsbidsFile(USB_IDS)
    assert ids.getVendor("046d") == "Logitech, Inc."
    assert ids.getDevice("046d", "c52b") == "Unifying Receiver"
    assert ids.getDevice("0461", "0302") == "G2-300 #2 Scanner"
    assert ids.getDevice("05ac", "12a2") == "iPad 2 (3G; 64GB)"
    assert ids.getDevice("05dc", "a400") == "JumpDrive trade; Pro 40-501"
    assert ids.getVendor("05ef") == "AVB, Inc. [anko?]"
    assert ids.getVendor("1046") == "Winbond Electronics Corp. [hex]"
    # The class list after the first "C " line is not read ("C 03  Human Interface Device").
    assert ids.getVendor("0003") is None or ids.getVendor("0003") != "Human Interface Device"


def test_pciids_line_rules(tmp_path, logs):
    path = tmp_path / "pci.ids"
    path.write_text("# comment; with # signs\n"
                    "\t\t1111 2222  orphan sub-device\n"
                    "1234  Vendor #1; the first [X]\n"
                    "\t\t1111 2222  sub-device before any device\n"
                    "\tabcd  Device ; one # two\n"
                    "\t\t8086 a01f  Sub [a]\n"
                    "\tbad!  bad id\n"
                    "\t0001\n"
                    "5678  Other\n"
                    "\t0002  Other device\n"
                    "1234  Vendor renamed\n"
                    "\t0003  Third\n"
                    "C 02  Network controller\n"
                    "\t00  Ethernet controller\n"
                    "9999  after classes\n")
    ids = zorv.PciidsFile(path)
    assert ids.getVendor("1234") == "Vendor renamed"
    assert ids.getDevice("1234", "ABCD") == "Device ; one # two"
    assert ids.getDevice("1234", "0003") == "Third"
    assert ids.getSubDevice("1234", "abcd", "8086", "A01F") == "Sub [a]"
    assert ids.getSubDevice("1234", "abcd", "1111", "2222") is None
    assert ids.getDevice("5678", "0002") == "Other device"
    assert ids.getDevice("1234", "0001") is None
    assert ids.getVendor("9999") is None
    errors = logs.getvalue().splitlines()
    assert sum("Parse error in file" in e for e in errors) == 4, errors
    # Given lines instead of the file.
    ids.parse(["abcd  Given\n", "\t0001  one\n"])
    assert ids.getVendor("ABCD") == "Given" and ids.getVendor("1234") is None


# ---------------------------------------------------------------- INF

def test_real_wine_inf_parses():
    inf = zorv.InfFile(WINE_INF)
    assert inf.getDevices() == []
    assert inf.getSourceDisksNames() == []
    assert inf.isDeviceKnown("8086", "10D3") is False


def test_wine_inf_with_models_appended(tmp_path):
    path = tmp_path / "wine_models.inf"
    path.write_bytes(WINE_INF.read_bytes() + b"\n[Manufacturer]\n%Mfg% = Mfg\n[Mfg]\n"
                     b"%D% = Inst, PCI\\VEN_8086&DEV_10d3\n")
    devices = zorv.InfFile(path).getDevices()
    assert devices == [{"path": str(tmp_path), "class": "???", "vendor": "8086", "device": "10D3",
                        "type": "PCI"}]


INF = r"""; hand-made driver INF
[Version]
Signature="$WINDOWS NT$"
Class=%NetClass%
ClassGuid={4d36e972-e325-11ce-bfc1-08002be10318}

[SourceDisksNames]
1 = %DiskName%,,,
2 = "Other Disk",,,
3 = %diskname%

[SourceDisksNames.amd64]
1 = %DiskName%,,,

[Manufacturer]
%Mfg% = Mfg, NTamd64

[Mfg]
%Dev% = Inst, PCI\VEN_8086&DEV_10d3&SUBSYS_00008086
%Dev2% = Inst, PCI\VEN_8086&DEV_10D3
%Audio% = Inst, HDAUDIO\FUNC_01&VEN_10EC&DEV_0662
%AudioPci% = Inst, PCI\VEN_10EC&DEV_0662
%Usb% = Inst, USB\VID_0781&PID_5567&REV_0100
%Acpi% = Inst, ACPI\INT33A0_-_01
%BadId% = Inst, PCI\VEN_12345&DEV_0001
%NoId% = Inst, ROOT\NOTHING
%Short%, x = Inst

[Mfg.NTamd64]
%Dev3% = Inst,\
  PCI\VEN_8086&DEV_1533

[mfg.ntamd64]
%Dev4% = Inst, PCI\VEN_8086&DEV_FFFF

[Mfg]
%Dev5% = Inst, PCI\VEN_8086&DEV_EEEE

[Inst]
HKR,,"[NotAHeader]",,1
%Dev6% = Inst, PCI\VEN_8086&DEV_DDDD

[Strings]
NetClass = "Net"
DiskName = "Intel Driver Disk"
Mfg = "Intel"
"""


def test_inf_rules(tmp_path, logs):
    path = tmp_path / "net.inf"
    path.write_text(INF)
    inf = zorv.InfFile(path)
    devices = inf.getDevices()
    assert [(d["type"], d["vendor"], d["device"]) for d in devices] == [
        ("PCI", "8086", "10D3"), ("HDAUDIO", "10EC", "0662"), ("PCI", "10EC", "0662"),
        ("USB", "0781", "5567"), ("ACPI", "INT33A0", "01"), ("PCI", "8086", "1533")]
    assert {d["class"] for d in devices} == {"Net"} and {d["path"] for d in devices} == {str(tmp_path)}
    assert inf.getSourceDisksNames() == ["Intel Driver Disk", '"Other Disk"']
    messages = logs.getvalue().splitlines()
    assert any(m.startswith("Parse error in inf file") and "12345" in m for m in messages), messages
    assert any(m.startswith("Skipping bad line") for m in messages), messages
    assert inf.isDeviceKnown("8086", "10d3") and inf.isDeviceKnown("10ec", "0662", "HDAUDIO")
    assert not inf.isDeviceKnown("8086", "FFFF") and not inf.isDeviceKnown("8086", "EEEE")
    assert not inf.isDeviceKnown("0781", "5567", "PCI")
    assert inf.isDeviceKnown("zz", "0001") is False  # bad ids are logged, not raised


def test_inf_version_after_manufacturer(tmp_path):
    path = tmp_path / "late.inf"
    path.write_text("[Manufacturer]\nM = M\n[M]\nD = I, PCI\\VEN_8086&DEV_0001\n[Version]\nClass=Net\n")
    assert zorv.InfFile(path).getDevices()[0]["class"] == "???"


# ---------------------------------------------------------------- txtsetup.oem

TXTSETUP = r"""; textmode driver
[Disks]
d1 = "Intel Matrix Storage Driver", \iaStor.sys, \
d2 = "Intel x64 driver", \iaStor.sys, \x64

[scsi]
iaStor_x86 = "Intel(R) SATA AHCI Controller (x86)", iaStor
iaStor_amd64 = "Intel(R) SATA AHCI Controller (amd64)"

[Files.scsi.iaStor_amd64]
driver = d2, iaStor.sys, iaStor
inf = d2, iaAHCI.inf
catalog = d2, iaAHCI.cat
dll = d2, helper.dll

[Files.scsi.iaStor_x86]
driver = d1, iaStor.sys, iaStor
inf = d1, iaAHCI.inf
dll = d1, helper.dll

[HardwareIds.scsi.iaStor_amd64]
id = "PCI\VEN_8086&DEV_2822&CC_0104", "iaStor"
id = "PCI\VEN_8086", "iaStor"
id = "USB\VID_0781&PID_5567", "usbstor"

[HardwareIds.scsi.iaStor_x86]
id = "PCI\VEN_8086&DEV_2822&CC_0104", "iaStor"

[Config.iaStor]
value = Parameters\PnpInterface, 5, REG_DWORD, 1
"""

GENERATED = (
    '[Disks]\r\n'
    'd1 = "Intel Matrix Storage Driver", \\iaStor.sys, \\\r\n'
    'd2 = "Intel x64 driver", \\iaStor.sys, \\x64\r\n'
    '\r\n[Defaults]\r\n'
    'scsi = iaStor_x86\r\n'
    '\r\n[scsi]\r\n'
    'iaStor_x86 = "Intel(R) SATA AHCI Controller (x86)", iaStor\r\n'
    'iaStor_amd64 = "Intel(R) SATA AHCI Controller (amd64)"\r\n'
    '\r\n[Files.scsi.iaStor_x86]\r\n'
    'driver = d1, iaStor.sys, iaStor\r\n'
    'inf = d1, iaAHCI.inf\r\n'
    '\r\n[Files.scsi.iaStor_amd64]\r\n'
    'driver = d2, iaStor.sys, iaStor\r\n'
    'inf = d2, iaAHCI.inf\r\n'
    'catalog = d2, iaAHCI.cat\r\n'
    '\r\n[HardwareIds.scsi.iaStor_x86]\r\n'
    'id = "PCI\\VEN_8086&DEV_2822&CC_0104", "iaStor"\r\n'
    '\r\n[HardwareIds.scsi.iaStor_amd64]\r\n'
    'id = "PCI\\VEN_8086&DEV_2822&CC_0104", "iaStor"\r\n'
    'id = "PCI\\VEN_8086", "iaStor"\r\n'
    '\r\n[Config.iaStor]\r\n'
    'value = Parameters\\PnpInterface, 5, REG_DWORD, 1\r\n')


def test_txtsetup_parse_and_queries(tmp_path):
    path = tmp_path / "txtsetup.oem"
    path.write_text(TXTSETUP)
    oem = zorv.TxtSetupOemFile(path)
    devices = oem.getDevices()
    assert devices[0] == {"vendor": "8086", "device": "2822", "extra": "&CC_0104", "type": "PCI",
                          "serviceName": "iaStor", "componentName": "scsi",
                          "componentId": "iaStor_amd64"}
    assert devices[1]["device"] is None and devices[1]["extra"] is None
    assert len(devices) == 3  # the USB id is not recorded
    assert oem.serviceNames == ["iaStor"]
    assert oem.driverDisks[0] == {"diskName": "d1", "description": "Intel Matrix Storage Driver",
                                  "tagfile": "iaStor.sys", "driverDir": ""}
    assert oem.configs == [{"keyName": "Parameters\\PnpInterface", "valueName": "5",
                            "valueType": "REG_DWORD", "value": "1", "componentId": "iaStor"}]
    assert oem.componentOptions[1]["optionName"] is None
    assert oem.getDevice("8086", "2822")["componentId"] == "iaStor_x86"
    assert oem.getDevice("8086", "2822", architecture="x64")["componentId"] == "iaStor_amd64"
    assert oem.getDevice("8086", "1234", architecture="X64")["device"] is None  # vendor-only id
    with pytest.raises(ValueError, match=r"Device '8086:1234' not found in txtsetup.oem file"):
        oem.getDevice("8086", "1234")
    with pytest.raises(ValueError, match="Bad architecture"):
        oem.getDevice("8086", "2822", architecture="ia64")
    with pytest.raises(ValueError, match="Bad hardware device id"):
        oem.isDeviceKnown("8086", "28")
    assert oem.isDeviceKnown("8086", "9999") and not oem.isDeviceKnown("10de", "2822")
    assert oem.getFilesForDevice("8086", "2822", fileTypes=["DRIVER", "inf"]) == ["iaStor.sys", "iaAHCI.inf"]
    assert oem.getFilesForDevice("8086", "2822", architecture="x64") == [
        "x64/iaStor.sys", "x64/iaAHCI.inf", "x64/iaAHCI.cat", "x64/helper.dll"]
    assert oem.getComponentOptionsForDevice("8086", "2822")["description"] == \
        "Intel(R) SATA AHCI Controller (x86)"


def test_txtsetup_workarounds_generate_pinned_and_parse_back(tmp_path):
    path = tmp_path / "txtsetup.oem"
    path.write_text(TXTSETUP)
    oem = zorv.TxtSetupOemFile(path)
    oem.applyWorkarounds()
    oem.generate()
    data = path.read_bytes()
    assert data == GENERATED.encode("cp1250")
    again = zorv.TxtSetupOemFile(path)
    assert sorted(map(repr, again.getDevices())) == sorted(map(repr, oem.getDevices()))
    assert sorted(map(repr, again.files)) == sorted(map(repr, oem.files)) and not any(f["fileType"] == "dll" for f in again.files)
    assert again.defaultComponentIds == [{"componentName": "scsi", "componentId": "iaStor_x86"}]
    assert again.configs == oem.configs and again.driverDisks == oem.driverDisks


def test_txtsetup_generate_code_page(tmp_path):
    path = tmp_path / "txtsetup.oem"
    path.write_text(TXTSETUP.replace("Intel x64 driver", "Řadič x64"), encoding="utf-8")
    oem = zorv.TxtSetupOemFile(path)
    oem.generate()
    assert b'd2 = "\xd8adi\xe8 x64", \\iaStor.sys, \\x64\r\n' in path.read_bytes()
    # A character code page 1250 lacks: nothing is written.
    path.write_text(TXTSETUP.replace("Intel x64 driver", "ドライバ"), encoding="utf-8")
    before = path.read_bytes()
    oem = zorv.TxtSetupOemFile(path)
    with pytest.raises(ValueError, match="code page 1250"):
        oem.generate()
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["txtsetup.oem"]


@pytest.mark.parametrize("change, message", [
    (lambda t: t.replace("[HardwareIds.scsi.iaStor_x86]", "[Other]").replace(
        "[HardwareIds.scsi.iaStor_amd64]", "[Other2]"), "No devices found in txtsetup file"),
    (lambda t: t.replace("[Disks]", "[NoDisks]"), "No driver disks found in txtsetup file"),
    (lambda t: t.replace('"iaStor"\n\n[HardwareIds.scsi.iaStor_x86]', '\n\n[HardwareIds.scsi.iaStor_x86]')
     .replace('id = "PCI\\VEN_8086", "iaStor"', 'id = "PCI\\VEN_8086"'), "Bad line"),
    (lambda t: t.replace("d2 = \"Intel x64 driver\", \\iaStor.sys, \\x64", "d2 = \"x\", \\y"), "Bad line"),
    (lambda t: t.replace("catalog = d2, iaAHCI.cat", "catalog = d2"), "Bad line"),
    (lambda t: t.replace("5, REG_DWORD, 1", "5, REG_DWORD"), "Bad line"),
    (lambda t: t.replace("[scsi]", "[Defaults]\nnothing\n[scsi]"), "Bad line"),
    (lambda t: t.replace("VEN_8086&DEV_2822&CC", "VEN_80866&DEV_2822&CC"), "Bad hardware vendor id"),
])
def test_txtsetup_parse_failures(tmp_path, change, message):
    path = tmp_path / "txtsetup.oem"
    path.write_text(change(TXTSETUP))
    oem = zorv.TxtSetupOemFile(path)
    with pytest.raises(Exception, match=message):
        oem.getDevices()
    with pytest.raises(Exception, match=message):  # still unparsed: parses again
        oem.getDevices()


def test_txtsetup_workarounds_need_an_option(tmp_path):
    path = tmp_path / "txtsetup.oem"
    path.write_text(TXTSETUP.replace("[scsi]", "[notscsi]"))
    with pytest.raises(RuntimeError):
        zorv.TxtSetupOemFile(path).applyWorkarounds()


# ---------------------------------------------------------------- driver integration

HW_CONFIG = [
    {"Class": {"Zorv": cls}, "Values": [{"Zorv": a, "Type": "varchar(100)", "Scope": "g"} for a in attrs]}
    for cls, attrs in [
        ("PCI_DEVICE", ["vendorId", "deviceId", "name", "vendor"]),
        ("USB_DEVICE", ["vendorId", "deviceId", "name", "vendor"]),
        ("HDAUDIO_DEVICE", ["vendorId", "deviceId", "name", "vendor"]),
        ("COMPUTER_SYSTEM", ["vendor", "model", "sku", "name"]),
        ("BASE_BOARD", ["vendor", "product", "name"])]]


@pytest.fixture
def hardware():
    zorv.AuditHardware.setHardwareConfig(HW_CONFIG)
    zorv.AuditHardwareOnHost.setHardwareConfig(HW_CONFIG)
    yield
    zorv.AuditHardware.setHardwareConfig([])
    zorv.AuditHardwareOnHost.setHardwareConfig([])


def write_inf(path, *ids):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("[Version]\nClass=Net\n[Manufacturer]\nM = M\n[M]\n" +
                    "".join(f"D{i} = Inst, {hid}\n" for i, hid in enumerate(ids)))


def snapshot(root):
    return sorted((str(p.relative_to(root)), p.is_symlink() or p.is_dir() or p.read_bytes())
                  for p in root.rglob("*"))


def make_driver_tree(src):
    write_inf(src / "pciids/8086/10D3/net.inf", r"PCI\VEN_8086&DEV_10D3")
    (src / "pciids/8086/1533").mkdir(parents=True)
    (src / "pciids/8086/1533/WINDOWS_BUILDIN").write_text("")
    (src / "pciids/8087/2822").mkdir(parents=True)
    (src / "pciids/8087/TXTSETUP.OEM").write_text(TXTSETUP)
    write_inf(src / "pciids/8087/common/net2.inf", r"PCI\VEN_8086&DEV_10D3")
    write_inf(src / "usbids/0781/5567/usb.inf", r"USB\VID_0781&PID_5567")
    write_inf(src / "hdaudioids/10EC/0662/sub/audio.inf", r"HDAUDIO\FUNC_01&VEN_10EC&DEV_0662")
    write_inf(src / "byAudit/acme inc_/Book 15/book.inf", r"PCI\VEN_1111&DEV_0001")
    write_inf(src / "byAudit/acme inc_/Book 16/book.inf", r"PCI\VEN_1111&DEV_0002")
    write_inf(src / "byAudit/acme inc_/Board 7/board.inf", r"PCI\VEN_1111&DEV_0003")
    write_inf(src / "extra/one/a.inf", r"PCI\VEN_2222&DEV_0001")
    (src / "extra/one/txt").mkdir()
    write_inf(src / "extra/two/sub/b.inf", r"PCI\VEN_2222&DEV_0002")
    (src / "extra/two/txtsetup.oem").write_text(TXTSETUP)


@pytest.fixture
def tree(tmp_path):
    src = tmp_path / "drivers"
    make_driver_tree(src)
    target = tmp_path / "target"
    (target / "windows/system32").mkdir(parents=True)
    return src, target


def pci(vendor, device, name="dev", cls="PCI_DEVICE"):
    return zorv.AuditHardware(hardwareClass=cls, vendorId=vendor, deviceId=device, name=name, vendor="ACME")


def test_search_windows_drivers(hardware, tree):
    src, _ = tree
    subject = zorv.MessageSubject("drivers")
    records = zorv.searchWindowsDrivers(str(src), [
        pci("8086", "10D3", "Net/Card"), pci("8086", "1533"), pci("8087", "2822"),
        pci("0781", "5567", cls="USB_DEVICE"), pci("10EC", "0662", cls="HDAUDIO_DEVICE"),
        pci("1234", "0001"), pci("8086", "0000"), pci("8086", "10D3", cls="DISPLAY")], subject)
    got = [(r["vendorId"], r["deviceId"], r["directory"], r["buildin"], r["textmode"]) for r in records]
    assert got == [
        ("8086", "10D3", f"{src}/pciids/8086/10D3", False, False),
        ("8086", "1533", None, True, False),
        ("8087", "2822", f"{src}/pciids/8087", False, True),
        ("0781", "5567", f"{src}/usbids/0781/5567", False, False),
        ("10EC", "0662", f"{src}/hdaudioids/10EC/0662", False, False)]
    assert records[0]["hardwareInfo"].name == "Net/Card"
    with pytest.raises(TypeError, match="Not a repository"):
        zorv.searchWindowsDrivers(str(src), [], srcRepository=object())
    for call in (lambda r: zorv.integrateWindowsDrivers([str(src)], str(src / "dest"), srcRepository=r),
                 lambda r: zorv.integrateAdditionalWindowsDrivers(str(src), str(src / "dest"), [],
                                                                  srcRepository=r)):
        with pytest.raises(TypeError) as error:
            call(f"file://{src}")
        assert str(error.value) == f"Not a repository: file://{src}"
    assert not (src / "dest").exists()


def test_integrate_hardware_drivers_with_duplicate_check(hardware, tree):
    src, target = tree
    dest = target / "drivers"
    result = zorv.integrateWindowsHardwareDrivers(str(src), str(dest), [
        pci("8086", "10D3"), pci("8087", "2822"), pci("0781", "5567", cls="USB_DEVICE"),
        pci("10EC", "0662", cls="HDAUDIO_DEVICE")])
    # The 8087 vendor directory (textmode driver) has an INF for 8086:10D3,
    # which is already integrated from its device directory: skipped.
    assert [(r["driverNumber"], os.path.basename(r["infFile"])) for r in result] == [
        (1, "net.inf"), (2, "usb.inf"), (3, "audio.inf")]
    assert result[2]["infFile"] == f"{dest}/3/audio.inf"
    assert (dest / "3/sub/audio.inf").is_file() and (dest / "1/net.inf").is_file()
    assert sorted(p.name for p in dest.iterdir()) == ["1", "2", "3"]
    # Run again: everything is there already.
    assert zorv.integrateWindowsHardwareDrivers(str(src), str(dest), [pci("8086", "10D3")]) == []


def test_driver_numbering(tmp_path, tree):
    src, target = tree
    dest = target / "drivers"
    for name in ("1", "2", "07", "drivers"):
        (dest / name).mkdir(parents=True)
    (dest / "99").write_text("a file")
    result = zorv.integrateWindowsDrivers(str(src / "usbids/0781/5567"), str(dest))
    assert result[0]["driverNumber"] == 8 and result[0]["directory"] == f"{dest}/8"
    only = tmp_path / "only"
    (only / "drivers").mkdir(parents=True)
    assert zorv.integrateWindowsDrivers([str(src / "usbids/0781/5567")], str(only))[0]["driverNumber"] == 1
    assert zorv.integrateWindowsDrivers([], str(only)) == []
    subject = zorv.MessageSubject("x")
    assert zorv.integrateWindowsDrivers([str(tmp_path / "missing")], str(only), subject) == []
    assert subject.getMessage() == f"Driver directory '{tmp_path}/missing' not found"


@pytest.mark.parametrize("first, second", [
    (r"PCI\VEN_3333&DEV_0002", r"PCI\VEN_3333&DEV_0001"),   # first INF's machine device integrated
    (r"PCI\VEN_3333&DEV_0001", r"PCI\VEN_3333&DEV_0002"),   # a later INF's machine device integrated
])
def test_duplicate_check_any_integrated_machine_device_skips(tmp_path, first, second):
    dest = tmp_path / "dest"
    write_inf(dest / "1/old.inf", r"PCI\VEN_3333&DEV_0002")
    source = tmp_path / "source"
    write_inf(source / "a.inf", r"PCI\VEN_9999&DEV_0009", first)
    write_inf(source / "b.inf", second)
    drivers = [{"vendorId": "3333", "deviceId": "0001"}, {"vendorId": "3333", "deviceId": "0002"}]
    assert zorv.integrateWindowsDrivers([str(source)], str(dest), drivers=drivers, checkDups=True) == []
    assert len(zorv.integrateWindowsDrivers([str(source)], str(dest), drivers=drivers)) == 2


def test_additional_drivers_by_audit_and_names(hardware, tree):
    src, target = tree
    dest = target / "drivers"
    host = dict(hostId="pc.dom.local")
    computer = zorv.AuditHardwareOnHost(hardwareClass="COMPUTER_SYSTEM", vendor="ACME Inc.",
                                        model="Book 15 (X1)", sku="X1", **host)
    board = zorv.AuditHardwareOnHost(hardwareClass="BASE_BOARD", vendor="ACME Inc.", product="Board 7", **host)
    result = zorv.integrateAdditionalWindowsDrivers(str(src), str(dest), "extra/one, extra/two/",
                                                    auditHardwareOnHosts=[board, computer])
    dirs = [(r["driverNumber"], os.path.basename(r["infFile"])) for r in result]
    # extra/two's INF lies in "sub"; the parent holds txtsetup.oem, so the parent is the driver dir.
    assert dirs == [(1, "a.inf"), (2, "b.inf"), (3, "book.inf")]
    assert (dest / "2/txtsetup.oem").is_file() and (dest / "2/sub/b.inf").is_file()
    assert (dest / "3/book.inf").read_text().find("DEV_0001") > 0
    # Without a computer model match the board rule applies.
    other = zorv.AuditHardwareOnHost(hardwareClass="COMPUTER_SYSTEM", vendor="ACME Inc.", model="Nope", **host)
    result = zorv.integrateAdditionalWindowsDrivers(str(src), str(target / "d2"), [],
                                                    auditHardwareOnHosts=[other, board])
    assert [r["infFile"] for r in result] == [f"{target}/d2/1/board.inf"]


def test_hostile_entries_and_link_cycles_stay_inside_target(hardware, tmp_path, tree):
    src, target = tree
    outside = tmp_path / "outside"
    write_inf(outside / "evil.inf", r"PCI\VEN_6666&DEV_0001")
    (src / "loop").mkdir()
    write_inf(src / "loop/l.inf", r"PCI\VEN_7777&DEV_0001")
    (src / "loop/again").symlink_to("..")
    before_src, before_out = snapshot(src), snapshot(outside)
    dest = target / "drivers"
    subject = zorv.MessageSubject("x")
    result = zorv.integrateAdditionalWindowsDrivers(
        str(src), str(dest), ["../outside", str(outside), "extra/../../outside"], subject)
    assert result == [] and not dest.exists()
    assert "refused" in subject.getMessage()
    # A cycle in the destination ends the INF scan; one in a source fails the copy.
    dest.mkdir()
    (dest / "cycle").symlink_to(".")
    assert zorv.integrateWindowsDrivers(str(src / "usbids/0781/5567"), str(dest))[0]["driverNumber"] == 1
    with pytest.raises(OSError):
        zorv.integrateAdditionalWindowsDrivers(str(src), str(dest), ["loop"])
    # A txtsetup.oem listing a path out of the tree.
    evil = src / "evil"
    evil.mkdir()
    (evil / "txtsetup.oem").write_text(TXTSETUP.replace("d1, iaStor.sys", "d1, ../../../escape.sys"))
    with pytest.raises(ValueError, match="not a relative path"):
        zorv.integrateWindowsTextmodeDrivers(str(evil), str(target), [{"vendorId": "8086", "deviceId": "2822"}])
    assert not (tmp_path / "escape.sys").exists()
    assert snapshot(outside) == before_out
    assert [e for e in snapshot(src) if not e[0].startswith("evil")] == before_src


@pytest.fixture(scope="module")
def dav_depot(tmp_path_factory):
    """A WebDAV depot served by rclone: (served directory, repository maker)."""
    pki = peers.make_pki()
    root = tmp_path_factory.mktemp("davdrivers")
    server = peers.RcloneWebdav(pki, str(root), "depot", "depot-pw-5c1e")
    url = "webdavs" + server.address[len("https"):]
    yield root, lambda: zorv.getRepository(url, username="depot", password="depot-pw-5c1e",
                                           caCertFile=f"{pki}/ca.pem")
    server.stop()
    shutil.rmtree(pki, ignore_errors=True)


@pytest.mark.parametrize("kind", ["file", "webdav"])
def test_drivers_from_a_depot_repository(kind, hardware, tmp_path, request):
    if kind == "file":
        root = tmp_path / "depot"
        repository = zorv.getRepository(f"file://{root}")
    else:
        root, make = request.getfixturevalue("dav_depot")
        shutil.rmtree(root / "win10", ignore_errors=True)
        repository = make()
    make_driver_tree(root / "win10/drivers")
    src = "win10/drivers"

    subject = zorv.MessageSubject("drivers")
    records = zorv.searchWindowsDrivers(src, [
        pci("8086", "10D3"), pci("8086", "1533"), pci("8087", "2822"), pci("1234", "0001"),
        pci("10EC", "0662", cls="HDAUDIO_DEVICE")], subject, srcRepository=repository)
    assert [(r["vendorId"], r["directory"], r["buildin"], r["textmode"]) for r in records] == [
        ("8086", f"{src}/pciids/8086/10D3", False, False),
        ("8086", None, True, False),
        ("8087", f"{src}/pciids/8087", False, True),
        ("10EC", f"{src}/hdaudioids/10EC/0662", False, False)]

    dest = tmp_path / "target/drivers"
    result = zorv.integrateWindowsHardwareDrivers(src, str(dest), [
        pci("8086", "10D3"), pci("8087", "2822"), pci("0781", "5567", cls="USB_DEVICE"),
        pci("10EC", "0662", cls="HDAUDIO_DEVICE")], srcRepository=repository)
    # As from a local tree: the textmode vendor directory's INF serves a
    # device already integrated, so it is skipped.
    assert [(r["driverNumber"], r["infFile"]) for r in result] == [
        (1, f"{dest}/1/net.inf"), (2, f"{dest}/2/usb.inf"), (3, f"{dest}/3/audio.inf")]
    assert result[0]["devices"][0]["vendor"] == "8086"
    assert (dest / "3/sub/audio.inf").read_bytes() == (root / src / "hdaudioids/10EC/0662/sub/audio.inf").read_bytes()
    assert sorted(p.name for p in dest.iterdir()) == ["1", "2", "3"]
    assert zorv.integrateWindowsHardwareDrivers(src, str(dest), [pci("8086", "10D3")],
                                                srcRepository=repository) == []

    host = dict(hostId="pc.dom.local")
    computer = zorv.AuditHardwareOnHost(hardwareClass="COMPUTER_SYSTEM", vendor="ACME Inc.",
                                        model="Book 15 (X1)", sku="X1", **host)
    more = tmp_path / "target/more"
    result = zorv.integrateAdditionalWindowsDrivers(src, str(more), "extra/one, extra/two/, missing",
                                                    subject, srcRepository=repository,
                                                    auditHardwareOnHosts=[computer])
    assert [(r["driverNumber"], os.path.basename(r["infFile"])) for r in result] == [
        (1, "a.inf"), (2, "b.inf"), (3, "book.inf")]
    assert (more / "2/txtsetup.oem").is_file() and (more / "2/sub/b.inf").is_file()
    assert (more / "1/txt").is_dir()
    assert zorv.integrateWindowsDrivers([f"{src}/missing"], str(more), subject,
                                        srcRepository=repository) == []
    assert subject.getMessage() == f"Driver directory '{src}/missing' not found"
    # The depot side is only read.
    assert not (root / src / "1").exists()


def test_textmode_drivers_and_sif(tmp_path):
    drv = tmp_path / "textmode" / "iastor"
    drv.mkdir(parents=True)
    (drv / "txtsetup.oem").write_text(TXTSETUP)
    (drv / "iaStor.sys").write_bytes(b"SYS")
    (drv / "iaAHCI.inf").write_bytes(b"INF")
    (drv / "helper.dll").write_bytes(b"DLL")
    target = tmp_path / "target"
    target.mkdir()
    sif = tmp_path / "winnt.sif"
    sif.write_bytes(b"[Unattended]\r\nOemPreinstall=Yes\r\n[MassStorageDrivers]\r\n\"Old\" = \"OEM\"\r\n"
                    b"[GuiUnattended]\nTimeZone=4\n")
    subject = zorv.MessageSubject("x")
    zorv.integrateWindowsTextmodeDrivers(str(tmp_path / "textmode"), str(target),
                                         [{"vendorId": "10de", "deviceId": "0001"},
                                          {"vendorId": "8086", "deviceId": "2822"}], str(sif), subject)
    assert subject.getMessage() == f"Integrating textmode driver '{drv}'"
    for base in ("$/textmode", "$win_nt$.~bt/$oem$"):
        assert (target / base / "iaStor.sys").read_bytes() == b"SYS"
        assert (target / base / "iaAHCI.inf").read_bytes() == b"INF"
        assert (target / base / "txtsetup.oem").read_bytes() == GENERATED.encode("cp1250")
    assert (drv / "txtsetup.oem").read_bytes() == GENERATED.encode("cp1250")
    assert sif.read_bytes() == (
        b"[Unattended]\r\nOemPreinstall=Yes\r\n[GuiUnattended]\nTimeZone=4\n"
        b"[MassStorageDrivers]\r\n\"Old\" = \"OEM\"\r\n\"Intel(R) SATA AHCI Controller (x86)\" = \"OEM\"\r\n"
        b"\r\n[OEMBootFiles]\r\niaStor.sys\r\niaAHCI.inf\r\nhelper.dll\r\ntxtsetup.oem\r\n")
    # A listed file that is missing fails the call.
    (drv / "iaAHCI.inf").unlink()
    with pytest.raises(OSError):
        zorv.integrateWindowsTextmodeDrivers(str(tmp_path / "textmode"), str(target),
                                             [{"vendorId": "8086", "deviceId": "2822"}])
    # Missing driver directory: nothing happens.
    zorv.integrateWindowsTextmodeDrivers(str(tmp_path / "none"), str(target), [])


def test_sif_without_sections_gets_them_at_the_end(tmp_path):
    drv = tmp_path / "tm"
    drv.mkdir()
    (drv / "TXTSETUP.OEM").write_text(TXTSETUP)
    for name in ("iaStor.sys", "iaAHCI.inf", "helper.dll"):
        (drv / name).write_bytes(b"x")
    sif = tmp_path / "unattend.txt"
    sif.write_bytes(b"[Data]\r\nMsDosInitiated=0\r\n")
    zorv.integrateWindowsTextmodeDrivers(str(drv), str(tmp_path / "t"), [{"vendorId": "8086", "deviceId": "2822"}],
                                         sifFile=str(sif))
    assert sif.read_bytes() == (b"[Data]\r\nMsDosInitiated=0\r\n\r\n[MassStorageDrivers]\r\n"
                                b"\"Intel(R) SATA AHCI Controller (x86)\" = \"OEM\"\r\n"
                                b"\r\n[OEMBootFiles]\r\niaStor.sys\r\niaAHCI.inf\r\nhelper.dll\r\nTXTSETUP.OEM\r\n")


def test_oem_pnp_drivers_path(tmp_path):
    drivers = tmp_path / "mnt/c/drivers/x"
    for name in ("2", "1"):
        (drivers / name).mkdir(parents=True)
    target = str(tmp_path / "mnt/c")
    assert zorv.getOemPnpDriversPath(str(drivers), target, prePath="A", postPath="B") == \
        "B\\A\\drivers\\x\\1;B\\A\\drivers\\x\\2"
    assert zorv.getOemPnpDriversPath(str(drivers), target + "/", separator=",") == "drivers\\x\\1,drivers\\x\\2"
    assert zorv.getOemPnpDriversPath(str(tmp_path / "mnt/c/none"), target) == ""
    for bad in (tmp_path / "mnt/d/x", tmp_path / "mnt/cdrom/x"):
        with pytest.raises(TypeError, match=f"Driver directory '{bad}' not on target '{target}'"):
            zorv.getOemPnpDriversPath(str(bad), target)
