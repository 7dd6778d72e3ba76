import dataclasses
import datetime
import gzip
import json
import logging
import os
import zlib

import lz4.frame
import msgpack
import pytest

import zorv


SAMPLE = {
    "a": [1, "ä", None, True, 1.5, -(2**63), 2**63 - 1],
    "b": {"nested": [[], {}], "text": 'q"\\\n\t\x01€𝄞'},
    "f": [1e16, 1e-5, 0.1, 123456.789],
}


def test_json_matches_python_json_module():
    ours = zorv.json_encode(SAMPLE)
    assert isinstance(ours, bytes)
    assert ours == json.dumps(SAMPLE, separators=(",", ":"), ensure_ascii=False).encode()
    assert zorv.json_decode(ours) == SAMPLE
    assert zorv.json_decode(ours.decode()) == SAMPLE
    assert zorv.json_encode({"a": [1, "ä"], "b": None}) == '{"a":[1,"ä"],"b":null}'.encode()


def test_json_records_and_errors():
    @dataclasses.dataclass
    class Record:
        name: str
        size: int

    assert zorv.json_encode([Record("x", 1)]) == b'[{"name":"x","size":1}]'
    with pytest.raises(ValueError) as info:
        zorv.json_decode(b"{")
    with pytest.raises(json.JSONDecodeError) as python_info:
        json.loads(b"{")
    assert str(info.value) == str(python_info.value)
    with pytest.raises(ValueError, match="Integer out of range"):
        zorv.json_decode(b"123456789012345678901234567890")
    with pytest.raises(ValueError, match="Nesting deeper than 512 levels"):
        zorv.json_decode(b"[" * 100000)


def test_msgpack_agrees_with_python_msgpack():
    value = dict(SAMPLE, raw=b"\x00\xff", long="x" * 300)
    ours = zorv.msgpack_encode(value)
    assert ours == msgpack.packb(value, use_bin_type=True)
    assert msgpack.unpackb(ours, raw=False) == value
    assert zorv.msgpack_decode(msgpack.packb(value, use_bin_type=True)) == value
    assert zorv.msgpack_encode({"a": 1}).hex() == "81a16101"


def test_msgpack_datetime_and_unserializable():
    when = datetime.datetime(2024, 5, 17, 9, 3, 7)
    assert zorv.msgpack_decode(zorv.msgpack_encode({"t": when})) == {"t": "2024-05-17T09:03:07"}
    with pytest.raises(TypeError, match=r"^TypeError: can not serialize 'function' object$"):
        zorv.msgpack_encode({"f": test_msgpack_datetime_and_unserializable})


@pytest.mark.parametrize("name", ["lz4", "deflate", "gz", "gzip"])
@pytest.mark.parametrize("data", [b"", b"x", os.urandom(1000) * 50])
def test_compression_round_trip(name, data):
    assert zorv.decompress_data(zorv.compress_data(data, name), name) == data


def test_compression_against_python_libraries():
    data = b"zorv " * 100000
    assert lz4.frame.decompress(zorv.compress_data(data, "lz4")) == data
    assert lz4.frame.decompress(zorv.compress_data(data, "lz4", 9, False)) == data
    assert zorv.decompress_data(lz4.frame.compress(data), "lz4") == data
    assert gzip.decompress(zorv.compress_data(data, "gzip")) == data
    assert zorv.decompress_data(gzip.compress(data), "gz") == data
    assert zlib.decompress(zorv.compress_data(data, "deflate")) == data
    assert zorv.decompress_data(zlib.compress(data), "deflate") == data
    with pytest.raises(ValueError, match="^Unhandled compression 'zstd'$"):
        zorv.compress_data(b"x", "zstd")


@pytest.mark.parametrize(
    "v1,cond,v2,want",
    [
        ("1.0", "==", "1.0.0.0", True),
        ("1.0-1", "<", "1.0-2", True),
        ("1.0a1", "<", "1.0", True),
        ("1.0dev1", "<", "1.0a1", True),
        ("1.10", ">", "1.9", True),
        ("1.0-0", ">", "1.0", True),
        ("1.0-1~beta", "==", "1.0-1", True),
        ("1.0rc1", "", "1.0c1", True),
    ],
)
def test_compare_versions(v1, cond, v2, want):
    assert zorv.compare_versions(v1, cond, v2) is want
    assert zorv.compareVersions(v1, cond, v2) is want


def test_compare_versions_errors_and_legacy_version():
    with pytest.raises(ValueError, match=r"^Bad package version provided: '1.0-'$"):
        zorv.compare_versions("1.0-", "==", "1.0")
    with pytest.raises(ValueError, match=r"^Bad condition != provided to compare_versions$"):
        zorv.compare_versions("1.0", "!=", "1.0")
    assert zorv.LegacyVersion("1.0") == zorv.LegacyVersion("1")
    assert sorted(["1.0", "1.0a1", "0.9"], key=zorv.LegacyVersion) == ["0.9", "1.0a1", "1.0"]
    assert str(zorv.LegacyVersion("1.0a")) == "1.0a"


def test_host_key_and_time_stamps():
    key = zorv.generate_zorv_host_key()
    assert len(key) == 32 and int(key, 16) >= 0 and key == key.lower()
    assert zorv.generateZorvHostKey() != key
    assert len(zorv.timestamp()) == 19
    assert zorv.timestamp(0, date_only=True) == datetime.date.today().isoformat()
    assert zorv.timestamp(86400 * 365, dateOnly=True).startswith("1971-01-0")
    now = zorv.unix_timestamp(millis=True)
    assert 60000 <= zorv.unix_timestamp(millis=True, add_seconds=60) - now < 61000
    assert len(zorv.utc_timestamp(date_only=True)) == 10


def test_singleton_and_temp_dir(tmp_path):
    class Config(metaclass=zorv.Singleton):
        def __init__(self, value):
            self.value = value

    assert Config(1) is Config(2) and Config(3).value == 1
    with zorv.make_temp_dir(tmp_path / "base") as path:
        assert path.is_dir() and path.parent == tmp_path / "base"
        (path / "f").write_text("x")
    assert not path.exists()
    with pytest.raises(RuntimeError):
        with zorv.make_temp_dir(tmp_path) as path:
            raise RuntimeError("boom")
    assert not path.exists()


def test_frozen_lru_cache():
    calls = []

    @zorv.frozen_lru_cache(100)
    def f(arg, other=None):
        calls.append((arg, other))
        if arg == "fail":
            raise ValueError("no")
        return arg

    assert f({"a": 1, "b": 2}) == {"a": 1, "b": 2}
    assert f({"b": 2, "a": 1}) == {"a": 1, "b": 2}
    assert len(calls) == 1
    assert f("123") == "123" and isinstance(calls[-1][0], str)
    assert f("[1]") == "[1]" and f([1]) == [1] and len(calls) == 4
    for _ in range(2):
        with pytest.raises(ValueError):
            f("fail")
    assert len(calls) == 6
    assert f.cache_info().hits == 1
    f.cache_clear()
    assert f.cache_info().currsize == 0

    @zorv.frozen_lru_cache
    def g(x):
        return x * 2

    assert g(2) == 4


def test_retry():
    calls = []
    caught = []

    @zorv.retry(retries=2, caught_exceptions=caught)
    def always_fails():
        calls.append(1)
        raise ValueError(f"fail {len(calls)}")

    with pytest.raises(ValueError, match="fail 3"):
        always_fails()
    assert len(calls) == 3 and [str(e) for e in caught] == ["fail 1", "fail 2"]

    calls.clear()

    @zorv.retry(retries=2, exceptions=[TypeError])
    def other_kind():
        calls.append(1)
        raise ValueError("x")

    with pytest.raises(ValueError):
        other_kind()
    assert len(calls) == 1


def test_small_helpers():
    assert zorv.replace_placeholders("a", {"a": "b", "b": "c"}) == "c"
    assert zorv.ip_address_in_network("::ffff:10.1.2.3", "10.1.0.0/16")
    import ipaddress

    assert zorv.ipAddressInNetwork(ipaddress.ip_address("10.1.2.3"), ipaddress.ip_network("10.0.0.0/8"))
    with pytest.raises(ValueError, match="has host bits set"):
        zorv.ip_address_in_network("10.1.2.3", "10.1.2.3/16")
    # Read as the ipaddress module reads them: zones, long prefixes, the
    # network's own text in the host-bits error.
    assert zorv.ipAddressInNetwork(ipaddress.ip_address("fe80::1%eth0"), "fe80::/64")
    assert zorv.ip_address_in_network("10.1.2.3", "10.0.0.0/0008")
    with pytest.raises(ValueError, match="^10.1.2.3/16 has host bits set$"):
        zorv.ip_address_in_network("10.1.2.3", "10.1.2.3/255.255.0.0")

    class Product:
        productVersion = "1.0"
        packageVersion = "2"

    assert zorv.combine_versions(Product()) == "1.0-2"
    assert zorv.ZORV_TMP_DIR == "/var/lib/zorv/tmp"
