# The Python-shaped parts of the codecs, over the native core bound under private names; runs in the zorv module's own namespace.
# Run by src/python/bind_coding.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import base64 as _base64, contextlib as _contextlib, dataclasses as _dataclasses
import datetime as _datetime, functools as _functools, json as _json, pathlib as _pathlib
import time as _time


def _plain(obj):
    """Dataclass records as the map of their fields; other values as they are."""
    if _dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return {f.name: _plain(getattr(obj, f.name)) for f in _dataclasses.fields(obj)}
    if isinstance(obj, dict):
        return {k: _plain(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple, set, frozenset)):
        return [_plain(v) for v in obj]
    if obj is None or isinstance(obj, (bool, int, float, str, bytes, bytearray,
                                       _datetime.date)):
        return obj
    raise TypeError(f"TypeError: can not serialize '{type(obj).__name__}' object")


def json_encode(obj):
    try:
        return _coding_json_encode(obj)
    except TypeError:
        return _coding_json_encode(_plain(obj))


def msgpack_encode(obj):
    try:
        return _coding_msgpack_encode(obj)
    except TypeError:
        return _coding_msgpack_encode(_plain(obj))


def timestamp(secs=0, date_only=False, *, dateOnly=None):
    return _coding_timestamp(secs or 0, bool(date_only if dateOnly is None else dateOnly))


class Singleton(type):
    """Metaclass: the first construction makes the one instance; later ones return it."""
    _instances = {}

    def __call__(cls, *args, **kwargs):
        if cls not in cls._instances:
            cls._instances[cls] = super().__call__(*args, **kwargs)
        return cls._instances[cls]


@_contextlib.contextmanager
def make_temp_dir(base=None):
    tmp = _CodingTempDir(None if base is None else str(base))
    try:
        yield _pathlib.Path(tmp.path)
    finally:
        tmp.remove()


class _Frozen:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return type(other) is _Frozen and other.text == self.text

    def __hash__(self):
        return hash((_Frozen, self.text))


def _freeze(value):
    if isinstance(value, (list, dict)):
        return _Frozen(_json.dumps(value, sort_keys=True))
    return value


def _thaw(value):
    return _json.loads(value.text) if type(value) is _Frozen else value


def frozen_lru_cache(*args):
    maxsize = 128
    if args and isinstance(args[0], int):
        maxsize = args[0]

    def decorator(func):
        @_functools.lru_cache(maxsize=maxsize)
        def cached(*a, **kw):
            return func(*(_thaw(v) for v in a), **{k: _thaw(v) for k, v in kw.items()})

        @_functools.wraps(func)
        def wrapper(*a, **kw):
            return cached(*(_freeze(v) for v in a), **{k: _freeze(v) for k, v in kw.items()})

        wrapper.cache_info = cached.cache_info
        wrapper.cache_clear = cached.cache_clear
        return wrapper

    if args and callable(args[0]):
        return decorator(args[0])
    return decorator


def retry(retries=3, wait=0, exceptions=None, caught_exceptions=None):
    def decorator(func):
        @_functools.wraps(func)
        def wrapper(*args, **kwargs):
            attempts = 1 + retries
            for attempt in range(1, attempts + 1):
                try:
                    return func(*args, **kwargs)
                except Exception as err:
                    _coding_log(60, "Attempt %d of %d failed with [%s] %s"
                                % (attempt, attempts, type(err).__name__, err))
                    if attempt == attempts:
                        _coding_log(30, "No retry because the maximum number of %d attempts "
                                        "has been reached" % attempts)
                        raise
                    if exceptions and not isinstance(err, tuple(exceptions)):
                        _coding_log(30, "No retry because excetion type %s is not in %s"
                                    % (type(err), exceptions))
                        raise
                    if caught_exceptions is not None:
                        caught_exceptions.append(err)
                    if wait > 0:
                        _time.sleep(wait)
        return wrapper
    return decorator


def ip_address_in_network(ip_address, network):
    return _coding_ip_in_network(str(ip_address), str(network))


def combine_versions(obj):
    return f"{obj.productVersion}-{obj.packageVersion}"
