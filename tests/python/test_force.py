"""Coercion functions and validators as scripts see them, checked against
tables of known cases and against Python's own readers where they apply."""
import datetime
import ipaddress
import math
import random
import re
import time
import uuid

import pytest

import zorv

OK = object()


def refused(message):
    return ("refused", message)


CASES = [
    # texts and booleans
    ("forceString", b"\xff", "b'\\xff'"),
    ("forceString", 5, "5"),
    ("forceString", 1.0, "1.0"),
    ("forceString", True, "True"),
    ("forceString", None, "None"),
    ("forceString", 1e16, "1e+16"),
    ("forceString", ["a", 1], "['a', 1]"),
    ("forceStringLower", None, "none"),
    ("forceStringUpper", "straße", "STRASSE"),
    ("forceUnicodeLower", "ÄB", "äb"),
    ("forceBool", "Off", False),
    ("forceBool", "off ", True),
    ("forceBool", "nein", True),
    ("forceBool", "", False),
    ("forceBool", 0, False),
    ("forceBool", [0], True),
    # numbers
    ("forceInt", " 42 ", 42),
    ("forceInt", "4_2", 42),
    ("forceInt", -3.9, -3),
    ("forceInt", "1.5", refused("Bad int value '1.5': invalid literal for int() with base 10: '1.5'")),
    ("forceInt", None, refused("Bad int value 'None': int() argument must be a string, a bytes-like "
                               "object or a real number, not 'NoneType'")),
    ("forceInt", "99999999999999999999", refused(
        "Bad int value '99999999999999999999': integer out of range (64 bits at most)")),
    ("forceUnsignedInt", -5, 5),
    ("forceOct", "0750", 488),
    ("forceOct", "755", 493),
    ("forceOct", 493, 493),
    ("forceOct", "8", refused("Bad oct value 8: 8 is too big")),
    ("forceOct", "", refused("Bad oct value : invalid literal for int() with base 8: ''")),
    ("forceFloat", " 1_0.5 ", 10.5),
    ("forceFloat", "x", refused("Bad float value 'x': could not convert string to float: 'x'")),
    ("forceProductPriority", 500, 100),
    ("forceProductPriority", "-101", -100),
    ("forceAuditState", 2, refused("Bad audit state value: 2")),
    # maps, lists, UUIDs
    ("forceDict", None, {}),
    ("forceDict", [], refused("Not a dict '[]'")),
    ("forceDictList", None, [{}]),
    ("forceList", None, [None]),
    ("forceList", "abc", ["abc"]),
    ("forceList", {"a": 1}, [{"a": 1}]),
    ("forceUniqueList", [3, 1, 3, 2, 1], [3, 1, 2]),
    ("forceUUIDString", "{0E8F0CE2-7E8B-4E21-A3C6-1C2A2E4F9B01}", "0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b01"),
    ("forceTime", "2020-01-01", refused("Not a time 2020-01-01")),
    # identifiers
    ("forceHostId", "Client.Domain.Local.", "client.domain.local"),
    ("forceHostId", "client.local", refused("Bad fqdn: 'client.local'")),
    ("forceHostId", "pc_1.domain.local", refused("Bad fqdn: 'pc_1.domain.local'")),
    ("forceHostId", "pc1.sub_net.local", "pc1.sub_net.local"),
    ("forceHostId", "a" * 64 + ".dom.local", "a" * 64 + ".dom.local"),
    ("forceHostId", "a" * 65 + ".dom.local", refused("Bad fqdn: '" + "a" * 65 + ".dom.local'")),
    ("forceHostId", "client.domain.local..", refused("Bad fqdn: 'client.domain.local..'")),
    ("forceHostId", "pc.dom.local\n", refused("Bad fqdn: 'pc.dom.local\n'")),
    ("forceHostId", None, refused("Bad fqdn: 'none'")),
    ("forceProductId", " Firefox ", "firefox"),
    ("forceProductId", "my product", refused("Bad product id: 'my product'")),
    ("forceProductId", "_x", refused("Bad object id: '_x'")),
    ("forceProductId", "p" * 129, refused("Bad product id: '" + "p" * 129 + "'")),
    ("forceProductVersion", "1.0-2", refused("Bad product version: '1.0-2'")),
    ("forceProductVersion", "1.0RC1", "1.0RC1"),
    ("forceUsername", "DOM\\User", "dom\\user"),
    ("forceUsername", "a b", refused("Bad username: 'a b'")),
    ("forceUserId", "x\\y z", refused("Bad username: 'x\\\\y z'")),
    ("forceZorvHostKey", "a" * 31, refused("Bad zorv host key")),
    ("forceZorvHostKey", "ABCDEF0123456789" * 2, "abcdef0123456789" * 2),
    ("forceUrl", "smb://server/share name", "smb://server/share name"),
    ("forceUrl", "SMB://server", refused("Bad url: 'SMB://server'")),
    ("forceUrl", "smb://", refused("Bad url: 'smb://'")),
    ("forceEmailAddress", "first.last@", "first.last@"),
    ("forceNetmask", "255.255.0.255", "255.255.0.255"),
    ("forceNetmask", "256.0.0.0", refused("Invalid netmask: '256.0.0.0'")),
    ("forceHardwareVendorId", "80g6", refused("Bad hardware vendor id '80G6'")),
    ("forceHardwareAddress", "00-0C-29-AB-CD-EF", "00:0c:29:ab:cd:ef"),
    ("forceHardwareAddress", "000c29abcdef", "00:0c:29:ab:cd:ef"),
    ("forceHardwareAddress", "00:0c:29-ab:cd:ef", "00:0c:29:ab:cd:ef"),
    ("forceHardwareAddress", "", ""),
    ("forceHardwareAddress", None, refused("Invalid hardware address: None")),
    ("forceIPAddress", "::ffff:192.168.1.1", "192.168.1.1"),
    ("forceIpAddress", "2001:0DB8:0:0:0:0:0:1", "2001:db8::1"),
    ("forceIPAddress", 5, refused("Invalid ip address: '5'")),
    ("forceIPAddress", ipaddress.ip_address("::1"), "::1"),
    ("forceIPAddress", ipaddress.ip_network("::/0"), refused("Invalid ip address: '::/0'")),
    ("forceHostAddress", "My-PC", "my-pc"),
    ("forceHostAddress", "10.0.0.1", "10.0.0.1"),
    ("forceHostAddress", "a b", refused("Invalid host address: 'a b'")),
    ("forceNetworkAddress", "10.0.0.0/255.0.0.0", "10.0.0.0/8"),
    ("forceNetworkAddress", ipaddress.ip_network("10.0.0.0/8"), "10.0.0.0/8"),
    ("forceNetworkAddress", 5, refused("Invalid network address: '5'")),
    ("forceZorvTimestamp", None, "0000-00-00 00:00:00"),
    ("forceZorvTimestamp", "20240131235959", "2024-01-31 23:59:59"),
    ("forceZorvTimestamp", "2024-01-31 23:59:59.123456", "2024-01-31 23:59:59"),
    ("forceZorvTimestamp", "2024-01-31", "2024-01-31 00:00:00"),
    ("forceZorvTimestamp", 20240131, "2024-01-31 00:00:00"),
    ("forceZorvTimestamp", datetime.datetime(2024, 2, 3, 4, 5, 6, 7), "2024-02-03 04:05:06"),
    ("forceZorvTimestamp", "2024-01-31T23:59:59", refused("Bad zorv timestamp: 2024-01-31T23:59:59")),
    ("forceActionRequest", "UNDEFINED", None),
    ("forceActionRequest", "", ""),
    ("forceActionRequest", None, "none"),
    ("forceActionRequest", "install", refused("Bad action request: 'install'")),
    ("forceActionResult", "", None),
    ("forceActionResult", None, "none"),
    ("forceRequirementType", "", None),
    ("forceInstallationStatus", None, refused("Bad installation status: 'none'")),
    ("forceProductType", "NetBoot", "NetbootProduct"),
    ("forceProductType", "Net Boot", refused("Unknown product type: 'Net Boot'")),
    ("forceProductPropertyType", "bool", "BoolProductProperty"),
    ("forceGroupType", "productgroup", "ProductGroup"),
    ("forceProductTargetConfiguration", "Forbidden", "forbidden"),
    ("forceLanguageCode", "EN_us", "en-US"),
    ("forceLanguageCode", "english", "eng-Lish"),
    ("forceLanguageCode", "zh-hans-cn", "zh-Hans-CN"),
    ("forceLanguageCode", "en-12", refused("Bad language code: 'en-12'")),
    ("forceLanguageCode", "e", refused("Bad language code: 'e'")),
    ("forceArchitecture", "X64", "x64"),
    ("forceLicenseContractId", "Contract 2024: A", "contract 2024: a"),
    ("forceLicenseContractId", " x", refused("Bad license contract id: ' x'")),
    # list variants
    ("forceHostIdList", "A.b.cd", ["a.b.cd"]),
    ("forceHostIdList", ["a.b.cd", "x"], refused("Bad fqdn: 'x'")),
    ("forceActionRequestList", ["undefined", "Setup"], [None, "setup"]),
    ("forceUnicodeList", (1, None), ["1", "None"]),
    ("forceIntList", ("1", 2.5), [1, 2]),
    ("forceArchitectureList", ["ALL"], ["all"]),
]


@pytest.mark.parametrize("name,value,want", CASES, ids=lambda x: repr(x)[:40])
def test_cases(name, value, want):
    function = getattr(zorv, name)
    if isinstance(want, tuple) and want and want[0] == "refused":
        with pytest.raises(ValueError) as info:
            function(value)
        assert type(info.value) is ValueError
        assert str(info.value) == want[1]
    else:
        got = function(value)
        assert got == want
        assert type(got) is type(want)


def test_keyword_names_and_second_names():
    assert zorv.forceHostId(var="a.b.cd") == "a.b.cd"
    assert zorv.forceIPAddress(value="::1") == "::1"
    assert zorv.forceZorvTimestamp(value=None) == "0000-00-00 00:00:00"
    assert zorv.forceNetworkAddress(value="::/0") == "::/0"
    assert zorv.forceLanguageCode(value="de") == "de"
    assert zorv.forceUniqueList(list=[1, 1]) == [1]
    assert zorv.forceUnicode is zorv.forceString
    assert zorv.forceHostId is zorv.forceFqdn
    assert zorv.forceIpAddress is zorv.forceIPAddress
    assert zorv.forceUserId is zorv.forceUsername
    exports = set(zorv.FORCE_EXPORTS)
    assert {"args", "forceUnicode", "forceHostId", "forceIpAddress"} <= exports
    assert not exports & {"forceString", "forceUUID", "forceUsername", "OperatingSystem"}
    missing = [n for n in exports if not hasattr(zorv, n)]
    assert set(missing) <= {"forceObjectClass", "forceObjectClassList"}


def test_identity_and_python_objects():
    text, mapping = "abc", {"a": 1}
    assert zorv.forceString(text) is text
    assert zorv.forceDict(mapping) is mapping
    item = {"k": []}
    assert zorv.forceList([item])[0] is item
    assert zorv.forceDictList([item])[0] is item
    assert zorv.forceList(x for x in (1, 2)) == [1, 2]
    frozen = frozenset({1})
    assert zorv.forceList(frozen) == [frozen]
    keys = {"a": 1}.keys()
    assert zorv.forceList(keys) == [keys]
    u = uuid.uuid4()
    assert zorv.forceUUID(u) is u
    assert zorv.forceUUID(str(u).upper()) == u
    assert zorv.forceUUIDString(u) == str(u)
    assert zorv.forceString(u) == str(u)
    assert zorv.forceString(zorv.ZorvError("x")) == '<ZorvError("x")>'
    assert zorv.forceBool(object()) is True
    assert zorv.forceInt(__import__("decimal").Decimal("7.9")) == 7
    assert zorv.forceUniqueList([[1], [1], 1, True, 1.0]) == [[1], 1]
    assert zorv.forceUniqueList(["x", "x"]) == ["x"]


def test_unbounded_input_is_a_value_error():
    deep = []
    for _ in range(2000):
        deep = [deep]
    with pytest.raises(ValueError):
        zorv.forceHostId(deep)
    with pytest.raises(ValueError, match="^Bad int value '1" + "0" * 40 + "': integer out of range"):
        zorv.forceInt(10 ** 40)
    assert zorv.forceString(10 ** 40) == str(10 ** 40)
    assert zorv.forceFloat(10 ** 40) == 1e40
    with pytest.raises(ValueError):
        zorv.forceInt("9" * 5000)
    with pytest.raises(ValueError):
        zorv.forceOct("7" * 100)
    with pytest.raises(ValueError):
        zorv.forceTime(1e300)
    with pytest.raises(ValueError):
        zorv.forceTime(float("nan"))
    with pytest.raises(ValueError):
        zorv.forceInt(float("inf"))


def test_enumerations():
    assert zorv.OperatingSystem.LINUX == "linux"
    assert zorv.OperatingSystem("zorv-local-image") is zorv.OperatingSystem.ZORV_LOCAL_IMAGE
    assert [m.value for m in zorv.OperatingSystem] == ["windows", "macos", "linux", "zorv-local-image"]
    assert [m.value for m in zorv.Architecture] == ["all", "x86", "x64", "arm64"]
    assert zorv.Architecture.ARM64 == "arm64"
    assert all(zorv.forceArchitecture(m.upper()) == m for m in zorv.Architecture)


def test_args_decorator():
    @zorv.args("name", "_size", colour=zorv.forceStringLower, _count=zorv.forceInt)
    class Thing:
        size = 5

    t = Thing(name="n", size=7, colour="RED", count="3", extra=1)
    assert (t.name, t._size, t.colour, t._count, t.extra) == ("n", 7, "red", 3, 1)
    assert t.size == 5  # the class's own non-null value stays
    empty = Thing()
    assert (empty.name, empty._size, empty.colour, empty._count) == (None, None, None, None)

    class Base:
        pass

    @zorv.args("a")
    class Derived(Base):
        def __init__(self, **kwargs):
            self.seen = kwargs

    d = Derived(a=1)
    assert d.a == 1 and d.seen == {"a": 1}
    for _ in range(3):
        Thing(name="x")
    assert Thing(name="y").name == "y"


def test_force_time_is_local_time(monkeypatch):
    monkeypatch.setenv("TZ", "Europe/Berlin")
    time.tzset()
    try:
        # Around the switch to summer time and back.
        for seconds in (0, 1711846800 - 1, 1711846800, 1729990800 - 1, 1729990800, 1.5e9 + 0.7):
            assert tuple(zorv.forceTime(seconds)) == tuple(time.localtime(seconds))
        dt = datetime.datetime(2024, 7, 1, 12, 30, 5, 900000)
        assert tuple(zorv.forceTime(dt)) == tuple(time.localtime(time.mktime(dt.timetuple())))
        st = time.localtime(0)
        assert zorv.forceTime(st) is st
        assert zorv.forceTime(True).tm_sec == 1
    finally:
        monkeypatch.delenv("TZ")
        time.tzset()
