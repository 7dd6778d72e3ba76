"""Differential checks of the coercion functions against Python's own
readers: re for the validator patterns, ipaddress, uuid, int(), float() and
str.lower()/upper()/strip(). Inputs are generated from a fixed seed."""
import ipaddress
import random
import re
import unicodedata
import uuid

import pytest

import zorv

SEED = 20240131

# Python's re reads the documented patterns verbatim ("{,63}" included). The
# one deliberate difference: "$" never matches before a final line feed.
def documented(name):
    return re.compile(getattr(zorv, name).pattern.replace("$", r"\Z"))


def strip_lower(s):
    return s.lower().strip()


# validator, preparation, pattern, result of an accepted value
PATTERN_VALIDATORS = [
    ("forceHardwareVendorId", str.upper, "_HARDWARE_ID_REGEX", None),
    ("forceUsername", str.lower, "_USERNAME_REGEX", None),
    ("forceFqdn", str.lower, "_FQDN_REGEX", lambda s: s[:-1] if s.endswith(".") else s),
    ("forceNetmask", str.lower, "_NETMASK_REGEX", None),
    ("forceUrl", str, "_URL_REGEX", None),
    ("forceZorvHostKey", str.lower, "_ZORV_HOST_KEY_REGEX", None),
    ("forceProductVersion", str, "_PRODUCT_VERSION_REGEX", None),
    ("forcePackageVersion", str, "_PACKAGE_VERSION_REGEX", None),
    ("forceObjectId", strip_lower, "_OBJECT_ID_REGEX", None),
    ("forcePackageCustomName", str.lower, "_PACKAGE_CUSTOM_NAME_REGEX", None),
    ("forceConfigId", str.lower, "_CONFIG_ID_REGEX", None),
    ("forceEmailAddress", str.lower, "_EMAIL_REGEX", None),
    ("forceDomain", str.lower, "_DOMAIN_REGEX", None),
    ("forceHostname", str.lower, "_HOSTNAME_REGEX", None),
    ("forceLicensePoolId", str.lower, "_LICENSE_POOL_ID_REGEX", None),
    ("forceArchitecture", str.lower, "_ARCHITECTURE_REGEX", None),
]

ALPHABET = list("abcxyzABCZ0123456789-_.:@\\/ %+~#?&=[]\n\t") + [
    "ö", "ß", "É", "é", "٣", "\u00a0", "\u3000", "\x1c", "\u2028", "ǅ", "中"]


def candidates(rng, pattern_name):
    """Random texts, plus texts that come close to the pattern's shape."""
    out = []
    for _ in range(1500):
        n = rng.choice([1, 2, 3, 4, 6, 12, 20, 40, 70])
        out.append("".join(rng.choice(ALPHABET) for _ in range(n)))
    for _ in range(1500):
        labels = ["".join(rng.choice("ab0-_ö") for _ in range(rng.randint(0, 8)))
                  for _ in range(rng.randint(1, 5))]
        text = ".".join(labels)
        if rng.random() < 0.3:
            text = rng.choice(["smb://", "http://", "x@", "255.", "0a1b"]) + text
        if rng.random() < 0.2:
            text += rng.choice(["\n", ".", " ", "@y", "\n\n"])
        out.append(text)
    numbers = ["0", "00", "01", "001", "9", "10", "99", "100", "199", "200", "249", "250", "255",
               "256", "300", "٣"]
    for _ in range(500):
        out.append(".".join(rng.choice(numbers) for _ in range(rng.choice([3, 4, 4, 5]))))
        out.append("".join(rng.choice("0123456789abcdefABCDEFg") for _ in
                           range(rng.choice([3, 4, 4, 5, 31, 32, 32, 33]))))
        out.append(rng.choice(["x86", "X64", "arm64", "ALL", "amd64", "x86\n", " x64", "all "]))
        out.append("a" * rng.randint(60, 66) + rng.choice([".b.cd", ".b_c.d1", ".b.c", "x.y.zz."]))
    return out


@pytest.mark.parametrize("name,prepare,pattern_name,result", PATTERN_VALIDATORS,
                         ids=[v[0] for v in PATTERN_VALIDATORS])
def test_patterns_agree_with_re(name, prepare, pattern_name, result):
    rng = random.Random(SEED)
    function = getattr(zorv, name)
    pattern = documented(pattern_name)
    accepted = 0
    for text in candidates(rng, pattern_name):
        prepared = prepare(text)
        want = pattern.match(prepared)
        try:
            got = function(text)
        except ValueError:
            assert not want, (name, text)
            continue
        assert want, (name, text, got)
        assert got == (result(prepared) if result else prepared), (name, text)
        accepted += 1
    assert accepted > 0 or name in ("forceZorvHostKey", "forceArchitecture", "forceNetmask",
                                    "forceHardwareVendorId")


def test_pattern_constants_are_the_documented_ones():
    assert zorv._FQDN_REGEX.pattern == (
        r"^[a-z0-9][a-z0-9\-]{,63}\.((\w+\-+)|(\w+\.))*\w{1,63}\.\w{2,16}\.?$")
    assert zorv._PRODUCT_ID_REGEX.pattern == r"^[a-z0-9-_\.]{1,128}$"
    assert zorv._EMAIL_REGEX.pattern.endswith(r"@((\w+\-+)|(\w+\.))*\w*")


def test_fqdn_does_not_backtrack_away():
    # Nested repetitions on a long, nearly matching text end quickly.
    text = "a." + "b-" * 5000 + "!"
    with pytest.raises(ValueError):
        zorv.forceFqdn(text)
    with pytest.raises(ValueError):
        zorv.forceEmailAddress("a_" * 5000 + "!")


def oracle_ip(text):
    address = ipaddress.ip_address(text)
    if address.version == 6 and address.ipv4_mapped:
        return str(address.ipv4_mapped)
    return address.compressed


def random_address_text(rng):
    kind = rng.random()
    if kind < 0.25:
        parts = [str(rng.choice([0, 1, 10, 99, 255, 256, rng.randint(0, 300)])) for _ in range(4)]
        if rng.random() < 0.1:
            parts[rng.randrange(4)] = rng.choice(["01", "", "1a", " 1", "1000"])
        return ".".join(parts[:rng.choice([3, 4, 4, 4, 5])])
    groups = [rng.choice(["0", "0", "0", "00", "0000", "1", "ffff", "FfFf", "abc", "12345", "g"])
              if rng.random() < 0.3 else "%x" % rng.choice([0, 0, 1, 0xffff, rng.randint(0, 0xffff)])
              for _ in range(8)]
    if rng.random() < 0.2:
        groups[5:] = ["ffff", "%d.%d.%d.%d" % tuple(rng.randint(0, 255) for _ in range(4))]
    text = ":".join(groups)
    if rng.random() < 0.5:
        start = rng.randrange(len(groups))
        end = rng.randint(start, len(groups))
        text = ":".join(groups[:start]) + "::" + ":".join(groups[end:])
    if rng.random() < 0.1:
        text = text.upper()
    if rng.random() < 0.1:
        text += rng.choice(["%eth0", "%1", "%", "%a%b", ":", "::"])
    return text


def test_ip_addresses_agree_with_ipaddress():
    rng = random.Random(SEED)
    seen_ok = seen_bad = 0
    for _ in range(20000):
        text = random_address_text(rng)
        try:
            want = oracle_ip(text)
        except ValueError:
            with pytest.raises(ValueError):
                zorv.forceIPAddress(text)
            seen_bad += 1
            continue
        assert zorv.forceIPAddress(text) == want, text
        seen_ok += 1
    assert seen_ok > 3000 and seen_bad > 3000


def test_networks_agree_with_ipaddress():
    rng = random.Random(SEED)
    seen_ok = 0
    for _ in range(20000):
        address = random_address_text(rng) if rng.random() < 0.3 else rng.choice(
            ["10.0.0.0", "10.1.0.0", "192.168.1.0", "0.0.0.0", "2001:db8::", "::", "fe80::%eth0"])
        prefix = rng.choice(["", "/0", "/8", "/16", "/24", "/32", "/33", "/64", "/128", "/08", "/",
                             "/255.255.0.0", "/0.0.255.255", "/255.0.255.0", "/255.255.255.255",
                             "/%d" % rng.randint(0, 130), "/ 8", "/8/8"])
        text = address + prefix
        try:
            want = ipaddress.ip_network(text).compressed
        except ValueError:
            with pytest.raises(ValueError):
                zorv.forceNetworkAddress(text)
            continue
        assert zorv.forceNetworkAddress(text) == want, text
        seen_ok += 1
    assert seen_ok > 2000


def test_uuids_agree_with_uuid():
    rng = random.Random(SEED)
    for _ in range(3000):
        u = uuid.UUID(int=rng.getrandbits(128))
        text = rng.choice([str(u), u.hex, "{%s}" % u, "urn:uuid:%s" % u, str(u).upper(),
                           "{{%s}}" % u.hex, str(u)[:-1], str(u) + "0", str(u).replace("a", "g")])
        try:
            want = str(uuid.UUID(text))
        except ValueError:
            with pytest.raises(ValueError):
                zorv.forceUUIDString(text)
            continue
        assert zorv.forceUUIDString(text) == want, text
        assert zorv.forceUUID(text) == uuid.UUID(text)


NUMBER_ALPHABET = list("0123456789") * 3 + list("+-_._eE ") + ["\u00a0", "\u3000", "٣", "\t",
                                                               "inf", "nan", "Infinity", "x"]


def test_numbers_agree_with_int_and_float():
    rng = random.Random(SEED)
    ints = floats = 0
    for _ in range(30000):
        text = "".join(rng.choice(NUMBER_ALPHABET) for _ in range(rng.randint(0, 8)))
        try:
            want = int(text)
        except ValueError:
            with pytest.raises(ValueError, match="^Bad int value '"):
                zorv.forceInt(text)
        else:
            if -2 ** 63 <= want < 2 ** 63:
                assert zorv.forceInt(text) == want, text
                ints += 1
        try:
            want = float(text)
        except ValueError:
            with pytest.raises(ValueError, match="^Bad float value '"):
                zorv.forceFloat(text)
        else:
            got = zorv.forceFloat(text)
            assert got == want or (want != want and got != got), text
            floats += 1
    assert ints > 1000 and floats > 1000


def test_float_text_form_agrees_with_repr():
    rng = random.Random(SEED)
    for _ in range(5000):
        value = rng.choice([rng.random() * 10 ** rng.randint(-8, 20), rng.uniform(-1e17, 1e17),
                            float(rng.getrandbits(60)), rng.random() * 1e-4])
        assert zorv.forceString(value) == repr(value)


def unicode_sample(rng):
    blocks = [(0x20, 0x24F), (0x370, 0x3FF), (0x400, 0x4FF), (0x530, 0x58F), (0x1E00, 0x1FFF),
              (0x2160, 0x2188), (0xFB00, 0xFB17), (0x10400, 0x1044F)]
    chars = []
    for _ in range(rng.randint(1, 12)):
        lo, hi = rng.choice(blocks)
        c = chr(rng.randint(lo, hi))
        if unicodedata.category(c) != "Cn":
            chars.append(c)
    return "".join(chars)


def test_case_mapping_agrees_with_str():
    rng = random.Random(SEED)
    for _ in range(20000):
        text = unicode_sample(rng)
        assert zorv.forceStringLower(text) == text.lower(), ascii(text)
        assert zorv.forceStringUpper(text) == text.upper(), ascii(text)
    for text in ["ΟΔΟΣ", "Σ", "ΑΣ.", "Α.Σ", "ΑΣ'Α", "İ", "ǅ", "ﬃ", "ŉ", "ΐ"]:
        assert zorv.forceStringLower(text) == text.lower(), text
        assert zorv.forceStringUpper(text) == text.upper(), text


def test_strip_agrees_with_str():
    spaces = [chr(c) for c in range(0x110000) if chr(c).isspace()]
    assert len(spaces) == 29
    rng = random.Random(SEED)
    for _ in range(3000):
        pad = lambda: "".join(rng.choice(spaces + ["\u200b", "\u180e"]) for _ in range(3))
        text = pad() + "My Id" + pad()
        want = text.lower().strip()
        if want == "my id":
            assert zorv.forceObjectId(text) == want, ascii(text)
        else:
            with pytest.raises(ValueError):
                zorv.forceObjectId(text)
