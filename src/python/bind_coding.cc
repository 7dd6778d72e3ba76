// Scripting names of the common utilities: coding, compression, versions,
// time stamps and the Python-shaped helpers (decorators, metaclass, context
// manager), which are written in Python over the C++ core.
#include <pybind11/eval.h>
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include "foundation/coding/compression.h"
#include "foundation/coding/json.h"
#include "foundation/coding/msgpack.h"
#include "foundation/common/placeholders.h"
#include "foundation/common/temp_dir.h"
#include "foundation/common/time_stamps.h"
#include "foundation/common/versions.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

std::string_view bytes_view(const py::object& data) {
  if (PyBytes_Check(data.ptr()))
    return {PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()))};
  if (PyByteArray_Check(data.ptr()))
    return {PyByteArray_AS_STRING(data.ptr()),
            static_cast<size_t>(PyByteArray_GET_SIZE(data.ptr()))};
  if (PyUnicode_Check(data.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(data.ptr(), &size);
    if (!text) throw py::error_already_set();
    return {text, static_cast<size_t>(size)};
  }
  throw TypeError(std::string("a bytes-like object is required, not '") +
                  Py_TYPE(data.ptr())->tp_name + "'");
}

// Decoders run without the GIL; `data` stays referenced by the caller.
template <typename Decode>
py::object decode_with(const py::object& data, Decode decode) {
  std::string_view view = bytes_view(data);
  Value value;
  {
    py::gil_scoped_release release;
    value = decode(view);
  }
  return from_value(value);
}

py::bytes to_bytes(const std::string& s) { return py::bytes(s.data(), s.size()); }

// Python-shaped parts, over the C++ core bound below under private names.
constexpr const char* kGlue = R"PY(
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
)PY";

}  // namespace

ZORV_PYTHON_BINDINGS(kLayerFoundation, "coding") {
  m.attr("ZORV_TMP_DIR") = common::ZORV_TMP_DIR;

  m.def("_coding_json_encode", [](const Value& v) { return to_bytes(coding::json_encode(v)); });
  m.def(
      "json_decode", [](const py::object& data) { return decode_with(data, coding::json_decode); },
      py::arg("data"));
  m.def("_coding_msgpack_encode",
        [](const Value& v) { return to_bytes(coding::msgpack_encode(v)); });
  m.def(
      "msgpack_decode",
      [](const py::object& data) { return decode_with(data, coding::msgpack_decode); },
      py::arg("data"));

  m.def(
      "compress_data",
      [](const py::object& data, const std::string& compression, int compression_level,
         bool lz4_block_linked) {
        std::string_view view = bytes_view(data);
        std::string out;
        {
          py::gil_scoped_release release;
          out = coding::compress_data(view, compression, compression_level, lz4_block_linked);
        }
        return to_bytes(out);
      },
      py::arg("data"), py::arg("compression"), py::arg("compression_level") = 0,
      py::arg("lz4_block_linked") = true);
  m.def(
      "decompress_data",
      [](const py::object& data, const std::string& compression) {
        std::string_view view = bytes_view(data);
        std::string out;
        {
          py::gil_scoped_release release;
          out = coding::decompress_data(view, compression);
        }
        return to_bytes(out);
      },
      py::arg("data"), py::arg("compression"));

  py::class_<common::LegacyVersion>(m, "LegacyVersion")
      .def(py::init<std::string_view>(), py::arg("version"))
      .def("__str__", &common::LegacyVersion::text)
      .def("__repr__",
           [](const common::LegacyVersion& v) {
             return "<LegacyVersion(" + py_repr_string(v.text()) + ")>";
           })
      .def("__hash__",
           [](const common::LegacyVersion& v) { return py::hash(py::tuple(py::cast(v.key()))); })
      .def_property_readonly(
          "key", [](const common::LegacyVersion& v) { return py::tuple(py::cast(v.key())); })
      .def(py::self == py::self)
      .def(py::self != py::self)
      .def(py::self < py::self)
      .def(py::self <= py::self)
      .def(py::self > py::self)
      .def(py::self >= py::self);

  m.def("compare_versions", &common::compare_versions, py::arg("version1"), py::arg("condition"),
        py::arg("version2"));
  m.def("generate_zorv_host_key", &common::generate_zorv_host_key);
  m.def("_coding_timestamp", &common::timestamp);
  m.def("utc_timestamp", &common::utc_timestamp, py::arg("date_only") = false);
  m.def("unix_timestamp", &common::unix_timestamp, py::kw_only(), py::arg("millis") = false,
        py::arg("add_seconds") = 0);
  m.def(
      "replace_placeholders",
      [](const std::string& input_string, const Value& placeholders) {
        if (!placeholders.is_map()) throw TypeError("placeholders must be a dict");
        return common::replace_placeholders(input_string, placeholders.as_map());
      },
      py::arg("input_string"), py::arg("placeholders"));
  m.def("_coding_ip_in_network", &common::ip_address_in_network);
  m.def("_coding_log", [](int level, const std::string& text) {
    logging::get_logger("zorvcommon.utils").log(level, text);
  });

  py::class_<common::TempDir>(m, "_CodingTempDir")
      .def(py::init<std::optional<std::string>>())
      .def_property_readonly("path", &common::TempDir::path)
      .def("remove", &common::TempDir::remove);

  py::dict ns = m.attr("__dict__");
  py::exec(kGlue, ns);
}

}  // namespace zorv::python
