#include "python/py_ref.h"

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "python/error_bridge.h"
#include "python/python_sources.h"
#include "python/value_cast.h"

namespace zorv::python {

PyRef::PyRef(py::handle obj) {
  if (!obj) return;
  Py_INCREF(obj.ptr());
  ptr_ = std::shared_ptr<PyObject>(obj.ptr(), [](PyObject* p) {
    // A thread of ours taking the GIL while the interpreter shuts down is
    // ended on the spot, which would abort the process from this noexcept
    // deleter: the object is left to the interpreter's end instead.
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    py::gil_scoped_acquire gil;
    Py_DECREF(p);
  });
}

std::string coerce_text(py::handle obj) {
  if (PyUnicode_Check(obj.ptr())) return obj.cast<std::string>();
  if (PyBytes_Check(obj.ptr())) {
    PyObject* text =
        PyUnicode_DecodeUTF8(PyBytes_AS_STRING(obj.ptr()), PyBytes_GET_SIZE(obj.ptr()), "strict");
    if (text) return py::reinterpret_steal<py::str>(text).cast<std::string>();
    PyErr_Clear();
  }
  return call_python([&] { return py::str(obj).cast<std::string>(); });
}

namespace {

// Texts, byte strings and numbers that fit a Value: the foundation's
// coercions decide (the same results and messages as Python's int()/float()).
bool is_plain_number_or_text(PyObject* p) {
  return PyFloat_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p);
}

}  // namespace

int64_t coerce_int(py::handle obj) {
  PyObject* p = obj.ptr();
  if (PyLong_Check(p)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow)
      throw ValueError("Bad int value '" + coerce_text(obj) +
                       "': integer out of range (64 bits at most)");
    return v;
  }
  if (is_plain_number_or_text(p)) return forceInt(to_value(obj));
  throw ValueError("Bad int value '" + coerce_text(obj) +
                   "': int() argument must be a string, a bytes-like object or a real number, "
                   "not '" +
                   std::string(Py_TYPE(p)->tp_name) + "'");
}

double coerce_float(py::handle obj) {
  PyObject* p = obj.ptr();
  if (is_plain_number_or_text(p) || PyBool_Check(p)) return forceFloat(to_value(obj));
  // Integers of any size and objects with __float__ or __index__.
  try {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type))(obj)
        .cast<double>();
  } catch (py::error_already_set& e) {
    std::string reason = py::str(e.value());
    throw ValueError("Bad float value '" + coerce_text(obj) + "': " + reason);
  }
}

bool coerce_bool(py::handle obj) {
  if (PyBool_Check(obj.ptr()) || PyUnicode_Check(obj.ptr())) return forceBool(to_value(obj));
  return call_python(
      [&] { return py::bool_(py::reinterpret_borrow<py::object>(obj)).cast<bool>(); });
}

std::vector<py::object> coerce_list(py::handle obj) {
  PyObject* p = obj.ptr();
  std::vector<py::object> items;
  if (PyList_Check(p) || PyTuple_Check(p) || (PyAnySet_Check(p) && !PyFrozenSet_Check(p)) ||
      PyIter_Check(p)) {
    call_python([&] {
      for (auto item : obj) items.push_back(py::reinterpret_borrow<py::object>(item));
    });
  } else {
    items.push_back(py::reinterpret_borrow<py::object>(obj));
  }
  return items;
}

std::vector<std::string> coerce_text_list(py::handle obj) {
  std::vector<std::string> out;
  for (const auto& item : coerce_list(obj)) out.push_back(coerce_text(item));
  return out;
}

std::vector<int64_t> coerce_int_list(py::handle obj) {
  std::vector<int64_t> out;
  for (const auto& item : coerce_list(obj)) out.push_back(coerce_int(item));
  return out;
}

py::dict run_in_namespace(py::module_& m, const char* path, py::dict ns) {
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  return exec_source(path, ns);
}

}  // namespace zorv::python
