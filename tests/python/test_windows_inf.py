"""INF records, registry value formatters, content hash and the INF parser
as scripts see them, on Wine's real wine.inf and small INF files made here."""
import datetime
import pathlib

import pytest

import zorv
import zorv.inf
from zorv.inf import Architecture, INFFile, INFHardwareID, INFTargetOSVersion

WINE_INF = pathlib.Path(__file__).resolve().parents[1] / "data" / "third_party" / "wine" / "wine.inf"

NET_INF = r"""[Version]
Signature="$Windows NT$"
Class=Net
ClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}
Provider=%Prov%
DriverVer=05/17/2020,10.0.1.2

[Manufacturer]
%Mfg% = Mfg, NTamd64, NTamd64.10.0...18362

[Mfg.NTamd64]
%Dev% = Inst, PCI\VEN_8086&DEV_10d3
[Mfg.NTamd64.10.0...18362]
%Dev% = Inst, PCI\VEN_8086&DEV_1533

[Inst.NTamd64]
AddReg = a.reg
AddService = e1000, 0x2, svc  ; the service
[Inst]
[svc]
ServiceType = 1
StartType = 3
ErrorControl = 1
ServiceBinary = %12%\e1000.sys
DisplayName = %Dev%
[a.reg]
HKR,,Pages,,"x.dll,Provider"

[Strings]
Prov = "Provider"
Mfg = "Intel; Corp"
Dev = "Gigabit, Network"
"""


def test_names_bound_in_inf_and_flat():
    for name in ("INFFile", "INFHardwareID", "INFTargetOSVersion", "reg_dword", "calc_hash",
                 "CaseInsensitiveDict", "FLG_ADDREG_TYPE_DWORD"):
        assert getattr(zorv, name) is getattr(zorv.inf, name)
    # zorv.Architecture is the foundation's; the INF one lives in zorv.inf.
    assert zorv.inf.Architecture.X64.inf_value == "amd64"
    assert zorv.inf.FLG_ADDREG_TYPE_MULTI_SZ == 0x10000


@pytest.mark.parametrize("call, expected", [
    (lambda: zorv.inf.reg_dword(18), "dword:00000012"),
    (lambda: zorv.inf.reg_dword(0x0D000005), "dword:0d000005"),
    (lambda: zorv.inf.reg_multi_sz(["a", "b"]), "hex(7):61,00,00,00,62,00,00,00,00,00"),
    (lambda: zorv.inf.reg_multi_sz("a"), "hex(7):61,00,00,00,00,00"),
    (lambda: zorv.inf.reg_hex(b"\x01\xff", null_terminated=False), "01,ff"),
    (lambda: zorv.inf.reg_hex("a"), "61,00,00,00"),
    (lambda: zorv.inf.reg_expand_sz("x"), "hex(2):78,00,00,00"),
    (lambda: zorv.inf._to_int("010"), 16),
    (lambda: zorv.inf._to_int("1A"), 26),
    (lambda: zorv.inf._to_int(None), 0),
    (lambda: zorv.inf._to_int(7), 7),
    (lambda: zorv.inf._to_int("0x10", 16), 16),
    (lambda: zorv.inf.calc_hash(b"abc"), 0xA24F020000000000),
    (lambda: zorv.inf.calc_hash(b""), 0),
])
def test_formatters_and_numbers(call, expected):
    assert call() == expected


def test_errors_of_formatters_and_records():
    with pytest.raises(ValueError, match="No values given"):
        zorv.inf.reg_multi_sz([])
    with pytest.raises(ValueError, match="Invalid TargetOSVersion: win10"):
        INFTargetOSVersion.from_string("win10")
    for bad in ("NT", "NT.6.1"):
        with pytest.raises(ValueError):
            INFTargetOSVersion.from_string(bad)
    with pytest.raises(ValueError):
        Architecture.from_string("sparc")


def test_records():
    assert Architecture.from_string("AMD64") is Architecture.X64
    assert Architecture.from_string("x86_64") is Architecture.X64
    v = INFTargetOSVersion.from_string("NTamd64.10.0...14310")
    assert (v.Architecture, v.OSMajorVersion, v.OSMinorVersion, v.BuildNumber) == (Architecture.X64, 10, 0, 14310)
    assert str(v) == "INFTargetOSVersion(NTamd64.10.0...14310)"
    target = INFTargetOSVersion(Architecture="x64", OSMajorVersion=10)
    assert target.to_string() == "NTamd64.10"
    assert target.compare_version(v) == -1 and v.compare_version(INFTargetOSVersion.from_string("NTamd64.6")) == 1
    hid = INFHardwareID.from_string("PCI\\VEN_8086&DEV_10d3&SUBSYS_00008086&REV_01")
    assert (hid.vendor_id, hid.product_id, hid.subsystem_id, hid.revision) == ("8086", "10D3", "00008086", "01")
    assert repr(hid) == "INFHardwareID(PCI\\VEN_8086&DEV_10D3&SUBSYS_00008086&REV_01)"
    assert INFHardwareID("USB", vendor_id="0BDA", device_id="8153").to_string() == "USB\\VID_0BDA&PID_8153"
    d = zorv.inf.CaseInsensitiveDict()
    d["Key"] = 1
    d["other"] = 2
    d["KEY"] = 3
    assert list(d) == ["KEY", "other"] and d["key"] == 3 and repr(d) == "{'KEY': 3, 'other': 2}"


def test_parser_on_a_hand_made_inf(tmp_path):
    path = tmp_path / "Net.inf"
    path.write_text(NET_INF.replace("\n", "\r\n"))
    inf = INFFile(path)
    assert inf.inf_name == "net.inf"
    devices = inf.get_devices(INFTargetOSVersion.from_string("NTamd64.10.0...17763"))
    assert [(d.configuration, d.hardware_id.to_string(), d.manufacturer) for d in devices] == [
        ("inst.ntamd64", "PCI\\VEN_8086&DEV_10D3", "Intel; Corp")]
    newer = inf.get_devices(INFTargetOSVersion.from_string("NTamd64.10.0...19041"))
    assert [d.hardware_id.to_string() for d in newer] == ["PCI\\VEN_8086&DEV_10D3", "PCI\\VEN_8086&DEV_1533"]
    addreg, service = devices[0].install_directives
    assert addreg.values == ['"x.dll,Provider"'] and addreg.section.name == "a.reg"
    assert addreg.section.type is zorv.inf.INFSectionType.ADD_REGISTRY_SECTION
    assert addreg.section.ref_section.name == "inst.ntamd64"
    assert (service.ServiceName, service.flags, service.ServiceBinary, service.DisplayName) == (
        "e1000", 2, "system32\\drivers\\e1000.sys", "Gigabit, Network")
    assert inf.version.ClassGUID == "4D36E972-E325-11CE-BFC1-08002BE10318"
    assert inf.version.DriverVer.date == datetime.datetime(2020, 5, 17, tzinfo=datetime.timezone.utc)
    assert inf.version.DriverVer.version == (10, 0, 1, 2)
    assert inf.is_compatible(INFTargetOSVersion.from_string("NTamd64"), hardware_id=INFHardwareID.from_string("PCI\\VEN_8086"))
    assert not inf.is_compatible(INFTargetOSVersion.from_string("NTx86"))
    assert inf.hash == zorv.inf.calc_hash(path.read_bytes())
    assert inf.placeholder_of("Gigabit, Network") == "%Dev%"


def test_parser_on_wine_inf():
    inf = INFFile(WINE_INF)
    with pytest.raises(ValueError, match="has no Class in its version section"):
        inf.parse()
    with pytest.raises(OSError, match="INF file not found"):
        INFFile(WINE_INF.parent / "missing.inf")


def test_registry_text_generators(tmp_path):
    path = tmp_path / "net.inf"
    path.write_text(NET_INF)
    inf = INFFile(path)
    target = INFTargetOSVersion.from_string("NTamd64")
    services = inf.get_services_reg(target, oem_inf_name="net.inf")
    assert services.startswith("[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\e1000]\r\n")
    assert '"DisplayName"="@net.inf,%Dev%;Gigabit, Network"\r\n' in services
    name = inf.get_driver_database_dir_name(Architecture.X64)
    assert name == "net.inf_amd64_%08x" % zorv.inf.calc_hash(path.read_bytes())
    database = inf.get_driver_database_reg(target)
    assert "[HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase\\DriverPackages\\%s]\r\n" % name in database
    assert '"Pages"="x.dll,Provider"\r\n' in database
    with pytest.raises(ValueError, match="No devices found for INFTargetOSVersion"):
        inf.get_services_reg(INFTargetOSVersion.from_string("NTx86"))
    with pytest.raises(RuntimeError, match="Not implemented"):
        inf.get_device_hardware_reg(target)
