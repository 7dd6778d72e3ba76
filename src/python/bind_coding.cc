// Scripting names of the common utilities: coding, compression, versions,
// time stamps and the Python-shaped helpers (decorators, metaclass, context
// manager), which are written in Python over the C++ core.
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

}  // namespace

void init_area_coding(py::module_& m) {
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
  exec_source("zorv/_coding.py", ns);
}

}  // namespace zorv::python
