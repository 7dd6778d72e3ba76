#include "python/value_cast.h"

#include <datetime.h>

#include <string>

#include "foundation/errors.h"

namespace zorv::python {

namespace {

ObjectConversion g_objects;

void ensure_datetime() {
  if (!PyDateTimeAPI) PyDateTime_IMPORT;
}

std::string text_of(py::handle obj) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    throw ValueError("text is not valid Unicode");
  }
  return std::string(data, static_cast<size_t>(size));
}

Value convert(py::handle obj, int depth) {
  if (depth > kMaxValueDepth) throw ValueError("value nested too deeply");
  PyObject* p = obj.ptr();
  if (p == Py_None) return Value();
  if (PyBool_Check(p)) return Value(p == Py_True);
  if (PyLong_Check(p)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow) throw ValueError("integer out of range (64 bits at most)");
    return Value(v);
  }
  if (PyFloat_Check(p)) return Value(PyFloat_AS_DOUBLE(p));
  if (PyUnicode_Check(p)) return Value(text_of(obj));
  if (PyBytes_Check(p))
    return Value::bytes(
        std::string(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p))));
  if (PyByteArray_Check(p))
    return Value::bytes(
        std::string(PyByteArray_AS_STRING(p), static_cast<size_t>(PyByteArray_GET_SIZE(p))));
  if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(py::len(obj)));
    for (auto item : obj) items.push_back(convert(item, depth + 1));
    ListKind kind = PyList_Check(p)    ? ListKind::List
                    : PyTuple_Check(p) ? ListKind::Tuple
                                       : ListKind::Set;
    return Value(std::move(items), kind);
  }
  if (PyDict_Check(p)) {
    Map map;
    map.reserve(static_cast<size_t>(PyDict_Size(p)));
    PyObject *key, *item;
    Py_ssize_t pos = 0;
    while (PyDict_Next(p, &pos, &key, &item)) {
      std::string k = PyUnicode_Check(key) ? text_of(key) : convert(key, depth + 1).str();
      map.set(std::move(k), convert(item, depth + 1));
    }
    return Value(std::move(map));
  }
  ensure_datetime();
  if (PyDateTime_Check(p)) {
    DateTime t{PyDateTime_GET_YEAR(p),
               PyDateTime_GET_MONTH(p),
               PyDateTime_GET_DAY(p),
               PyDateTime_DATE_GET_HOUR(p),
               PyDateTime_DATE_GET_MINUTE(p),
               PyDateTime_DATE_GET_SECOND(p),
               PyDateTime_DATE_GET_MICROSECOND(p),
               {}};
    py::object offset = obj.attr("utcoffset")();
    if (!offset.is_none()) t.utc_offset = offset.attr("total_seconds")().cast<double>();
    return Value(t);
  }
  if (PyDate_Check(p))
    return Value(Date{PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p)});
  if (g_objects.from_python)
    if (ObjectPtr o = g_objects.from_python(obj)) return Value(std::move(o));
  if (PyObject_HasAttrString(p, "keys") && PyObject_HasAttrString(p, "__getitem__")) {
    Map map;
    for (auto key : obj.attr("keys")()) {
      std::string k = PyUnicode_Check(key.ptr()) ? text_of(key) : convert(key, depth + 1).str();
      map.set(std::move(k), convert(obj[key], depth + 1));
    }
    return Value(std::move(map));
  }
  throw TypeError("cannot convert object of type '" + std::string(Py_TYPE(p)->tp_name) +
                  "' to a value");
}

}  // namespace

void set_object_conversion(const ObjectConversion& conversion) { g_objects = conversion; }

Value to_value(py::handle obj) { return convert(obj, 0); }

py::object from_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return py::none();
    case Value::Kind::Bool:
      return py::bool_(v.as_bool());
    case Value::Kind::Int:
      return py::int_(v.as_int());
    case Value::Kind::Float:
      return py::float_(v.as_double());
    case Value::Kind::String: {
      const auto& s = v.as_string();
      PyObject* o =
          PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
      if (!o) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(o);
    }
    case Value::Kind::Bytes:
      return py::bytes(v.as_bytes());
    case Value::Kind::List: {
      const auto& items = v.as_list();
      switch (v.list_kind()) {
        case ListKind::List: {
          py::list out(items.size());
          for (size_t i = 0; i < items.size(); ++i) out[i] = from_value(items[i]);
          return out;
        }
        case ListKind::Tuple: {
          py::tuple out(items.size());
          for (size_t i = 0; i < items.size(); ++i) out[i] = from_value(items[i]);
          return out;
        }
        case ListKind::Set: {
          py::set out;
          for (const auto& item : items) out.add(from_value(item));
          return out;
        }
      }
      return py::none();
    }
    case Value::Kind::Map: {
      py::dict out;
      for (const auto& [k, item] : v.as_map()) out[py::str(k)] = from_value(item);
      return out;
    }
    case Value::Kind::Date: {
      ensure_datetime();
      const auto& d = v.as_date();
      return py::reinterpret_steal<py::object>(PyDate_FromDate(d.year, d.month, d.day));
    }
    case Value::Kind::DateTime: {
      ensure_datetime();
      const auto& t = v.as_datetime();
      py::object naive = py::reinterpret_steal<py::object>(PyDateTime_FromDateAndTime(
          t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond));
      if (!t.utc_offset) return naive;
      auto dt = py::module_::import("datetime");
      py::object tz = dt.attr("timezone")(dt.attr("timedelta")(py::arg("seconds") = *t.utc_offset));
      return naive.attr("replace")(py::arg("tzinfo") = tz);
    }
    case Value::Kind::Object:
      if (g_objects.to_python) return g_objects.to_python(v.as_object());
      throw TypeError("model objects are not available to scripts yet");
  }
  return py::none();
}

}  // namespace zorv::python
