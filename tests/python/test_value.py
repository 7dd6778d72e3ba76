"""The dynamic value's text forms, equality and ordering against the interpreter's own."""
import datetime
import math
import random
import struct

import pytest

from zorv import _value

ALPHABET = ["a", "Z", " ", "'", '"', "\\", "\n", "\t", "\r", "\x00", "\x7f", "\xa0", "\xe4",
            "\u2028", "\u00ad", "\u4e2d", "\U0001f600", "\U000e0001", "é", "\u200b"]


def random_float(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.uniform(1e15, 1e17) * rng.choice([1, -1])
    if kind == 1:
        return rng.uniform(1e-5, 1e-3)
    if kind == 2:
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if kind == 3:
        return rng.choice([0.0, -0.0, 0.1 + 0.2, 1e16, 1e-4, 9.999999999999999e15, 1e22, 5e-324,
                           float("inf"), -float("inf")])
    if kind == 4:
        return float(rng.randrange(-10**6, 10**6)) / rng.choice([1, 10, 1000, 3])
    return rng.random() * 10 ** rng.randrange(-30, 30)


def random_text(rng):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 8)))


def random_scalar(rng):
    kind = rng.randrange(8)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.randrange(-2**63, 2**63)
    if kind == 3:
        return random_float(rng)
    if kind == 4:
        return random_text(rng)
    if kind == 5:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 6)))
    if kind == 6:
        return datetime.date(rng.randrange(1, 9999), rng.randrange(1, 13), rng.randrange(1, 29))
    return datetime.datetime(rng.randrange(1, 9999), rng.randrange(1, 13), rng.randrange(1, 29),
                             rng.randrange(24), rng.randrange(60), rng.choice([0, 7]),
                             rng.choice([0, 0, 123456]))


def random_value(rng, depth=0):
    if depth > 2 or rng.random() < 0.6:
        return random_scalar(rng)
    kind = rng.randrange(3)
    items = [random_value(rng, depth + 1) for _ in range(rng.randrange(0, 4))]
    if kind == 0:
        return items
    if kind == 1:
        return tuple(items)
    return {random_text(rng): item for item in items}


def values(seed, count):
    rng = random.Random(seed)
    return [random_value(rng) for _ in range(count)]


@pytest.mark.parametrize("seed", range(4))
def test_text_forms_match_interpreter(seed):
    for v in values(seed, 1000):
        assert _value.repr(v) == repr(v)
        assert _value.str(v) == str(v)
        back = _value.roundtrip(v)
        if not (isinstance(v, float) and math.isnan(v)):
            assert back == v and type(back) is type(v)


def test_equality_and_ordering_match_interpreter():
    rng = random.Random(7)
    numbers = [True, False, 0, 1, -1, 2**53 + 1, float(2**53), 0.5, -0.0, float("nan"),
               float("inf"), 9007199254740993, 9007199254740992.0]
    pool = numbers + values(11, 300)
    for _ in range(4000):
        a, b = rng.choice(pool), rng.choice(pool)
        if rng.random() < 0.3:
            a, b = rng.choice(numbers), rng.choice(numbers)
        assert _value.eq(a, b) == (a == b), (a, b)
        try:
            expected = a < b
        except TypeError as e:
            with pytest.raises(TypeError) as got:
                _value.lt(a, b)
            assert str(got.value) == str(e)
        else:
            assert _value.lt(a, b) == expected, (a, b)


def test_sort_never_misbehaves_with_nan_and_mixed_kinds():
    pool = [float("nan"), 1, 0.5, True, "x", None, [1], (1,), b"a", float("nan"), -3]
    out = _value.sorted(pool * 20)
    numbers = [x for x in out if isinstance(x, (int, float)) and not isinstance(x, bool) or x is True]
    finite = [x for x in numbers if not (isinstance(x, float) and math.isnan(x))]
    assert finite == sorted(finite)
    assert len(out) == len(pool) * 20


def test_code_points():
    s = "h\xe4\U0001f600llo"
    assert _value.length(s) == len(s)
    for start in range(len(s) + 1):
        for count in range(len(s) + 2):
            assert _value.substr(s, start, count) == s[start:start + count]


def test_unbounded_input_is_a_value_error():
    with pytest.raises(ValueError):
        _value.roundtrip(2**64)
    deep = []
    for _ in range(600):
        deep = [deep]
    with pytest.raises(ValueError):
        _value.roundtrip(deep)
