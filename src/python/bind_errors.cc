// The exception classes as real Python classes, and the translation of errors
// in both directions.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "foundation/errors.h"
#include "foundation/value.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

// The project's class table: the Python class of each C++ error class, by
// the name class_name() returns. The family of _error_classes.py also decides
// the C++ class of a Python error (throw_from_python); a class an area adds
// (register_exception_class) only carries C++ errors out, and its Python
// errors travel back as their nearest family or builtin base.
py::dict& classes() {
  static py::dict* d = new py::dict();  // lives as long as the interpreter
  return *d;
}

std::set<std::string>& outbound_only() {
  static std::set<std::string> names;
  return names;
}

// Keeps a script-side exception object alive for as long as a C++ copy of the
// error exists; the deleter takes the GIL because the last copy may die on any
// thread.
std::shared_ptr<void> hold_origin(py::handle value) {
  Py_INCREF(value.ptr());
  return std::shared_ptr<void>(value.ptr(), [](void* p) {
    if (!Py_IsInitialized()) return;
    py::gil_scoped_acquire gil;
    Py_DECREF(static_cast<PyObject*>(p));
  });
}

PyObject* builtin_for(const char* name) {
  std::string n = name;
  if (n == "ValueError") return PyExc_ValueError;
  if (n == "TypeError") return PyExc_TypeError;
  if (n == "KeyError") return PyExc_KeyError;
  if (n == "IndexError") return PyExc_IndexError;
  if (n == "LookupError") return PyExc_LookupError;
  if (n == "RuntimeError") return PyExc_RuntimeError;
  if (n == "NotImplementedError") return PyExc_NotImplementedError;
  if (n == "TimeoutError") return PyExc_TimeoutError;
  if (n == "AttributeError") return PyExc_AttributeError;
  if (n == "PermissionError") return PyExc_PermissionError;
  if (n == "OSError") return PyExc_OSError;
  if (n == "Exception") return PyExc_Exception;
  return nullptr;
}

py::object optional_to_py(const std::optional<int>& v) {
  return v ? py::object(py::int_(*v)) : py::object(py::none());
}

// The Python object of a C++ error: the script's own object when it came from
// Python, else a new instance of the class the table maps it to.
py::object exception_instance(const Exception& e) {
  if (e.origin) return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(e.origin.get()));
  const char* name = e.class_name();
  py::object instance;
  if (auto* os = dynamic_cast<const OSError*>(&e)) {
    if (os->error_number()) {
      instance = os->filename().empty() ? py::reinterpret_borrow<py::object>(PyExc_OSError)(
                                              os->error_number(), os->message())
                                        : py::reinterpret_borrow<py::object>(PyExc_OSError)(
                                              os->error_number(), os->message(), os->filename());
    } else {
      instance = py::reinterpret_borrow<py::object>(PyExc_OSError)(os->message());
    }
  } else if (PyObject* builtin = builtin_for(name)) {
    instance = py::reinterpret_borrow<py::object>(builtin)(e.message());
  } else {
    py::handle cls = exception_class(name);
    if (!cls) cls = PyExc_RuntimeError;
    if (auto* u = dynamic_cast<const ZorvServiceUnavailableError*>(&e)) {
      py::object until = u->until ? py::object(py::float_(*u->until)) : py::object(py::none());
      instance = cls(e.message(), optional_to_py(u->status_code),
                     u->content ? py::object(py::str(*u->content)) : py::object(py::none()), until);
    } else if (auto* s = dynamic_cast<const ZorvServiceError*>(&e)) {
      instance = cls(e.message(), optional_to_py(s->status_code),
                     s->content ? py::object(py::str(*s->content)) : py::object(py::none()));
    } else if (auto* r = dynamic_cast<const ZorvRpcError*>(&e)) {
      instance = cls(e.message(), from_value(r->response()));
    } else if (auto* o = dynamic_cast<const ZorvProductOrderingError*>(&e)) {
      instance = cls(e.message(), from_value(o->problematicRequirements()));
    } else {
      instance = cls(e.message());
    }
  }
  return instance;
}

void raise_in_python(const Exception& e) {
  py::object instance = exception_instance(e);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
}

std::optional<int> optional_int(py::handle obj, const char* attr) {
  if (!py::hasattr(obj, attr)) return {};
  py::object v = obj.attr(attr);
  if (v.is_none()) return {};
  try {
    return v.cast<int>();
  } catch (const py::cast_error&) {
    return {};
  }
}

std::optional<std::string> optional_text(py::handle obj, const char* attr) {
  if (!py::hasattr(obj, attr)) return {};
  py::object v = obj.attr(attr);
  if (v.is_none()) return {};
  return py::str(v).cast<std::string>();
}

}  // namespace

py::handle exception_class(const char* class_name) {
  if (!classes().contains(class_name)) return py::handle();
  return classes()[class_name];
}

void register_exception_class(const char* class_name, py::handle cls) {
  classes()[class_name] = cls;
  outbound_only().insert(class_name);
}

py::object exception_object(std::exception_ptr error, Origin origin) {
  try {
    std::rethrow_exception(error);
  } catch (Exception& e) {
    py::object value = exception_instance(e);
    if (origin == Origin::kRemember && !e.origin) e.origin = hold_origin(value);
    return value;
  } catch (...) {
  }
  // Not one of ours (std::bad_alloc, pybind11's own errors): pybind11 raises
  // it the way it raises an error leaving any bound function.
  py::cpp_function thrower([error] { std::rethrow_exception(error); });
  try {
    thrower();
  } catch (py::error_already_set& e) {
    return e.value();
  }
  return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)("error");
}

void throw_from_python(py::error_already_set& e) {
  py::object value = e.value();
  py::object type = e.type();
  std::shared_ptr<void> origin = hold_origin(value);
  // The nearest class of ours along the MRO decides the C++ class.
  std::string known;
  for (auto base : type.attr("__mro__")) {
    std::string name = py::str(base.attr("__name__"));
    bool ours = classes().contains(name.c_str()) && !outbound_only().count(name) &&
                py::handle(classes()[name.c_str()]).ptr() == base.ptr();
    if (ours || builtin_for(name.c_str()) == base.ptr() || name == "FileNotFoundError") {
      known = name == "FileNotFoundError" ? "OSError" : name;
      break;
    }
  }
  std::string message;
  if (py::hasattr(value, "message") && py::isinstance<py::str>(value.attr("message")))
    message = value.attr("message").cast<std::string>();
  else
    message = py::str(value).cast<std::string>();
  // The object keeps its frames, so a script that catches it again (and the
  // flow's log) still sees where it was raised.
  if (e.trace()) PyException_SetTraceback(value.ptr(), e.trace().ptr());
  e.restore();
  PyErr_Clear();

  auto finish = [&](Exception& ex) -> void {
    ex.origin = origin;
    ex.rethrow();
  };
  if (known == "OSError") {
    int err = optional_int(value, "errno").value_or(0);
    std::string filename = optional_text(value, "filename").value_or("");
    OSError ex = err ? OSError(err, optional_text(value, "strerror").value_or(message), filename)
                     : OSError(message);
    finish(ex);
  }
  if (known == "ZorvServiceUnavailableError") {
    std::optional<double> until;
    if (py::hasattr(value, "until") && !value.attr("until").is_none())
      until = value.attr("until").cast<double>();
    ZorvServiceUnavailableError ex(message, optional_int(value, "status_code"),
                                   optional_text(value, "content"), until);
    finish(ex);
  }
  if (known.rfind("ZorvService", 0) == 0) {
    std::exception_ptr p = make_exception(known, message);
    try {
      std::rethrow_exception(p);
    } catch (ZorvServiceError& ex) {
      ex.status_code = optional_int(value, "status_code");
      ex.content = optional_text(value, "content");
      finish(ex);
    }
  }
  if (known == "ZorvRpcError") {
    ZorvRpcError ex(message,
                    py::hasattr(value, "response") ? to_value(value.attr("response")) : Value());
    finish(ex);
  }
  if (known == "ZorvProductOrderingError") {
    ZorvProductOrderingError ex(message, py::hasattr(value, "problematicRequirements")
                                             ? to_value(value.attr("problematicRequirements"))
                                             : Value());
    finish(ex);
  }
  if (known.empty()) {
    RuntimeError ex(std::string(py::str(type.attr("__name__"))) + ": " + message);
    finish(ex);
  }
  std::exception_ptr p = make_exception(known, message);
  try {
    std::rethrow_exception(p);
  } catch (Exception& ex) {
    finish(ex);
  }
  throw RuntimeError(message);  // not reached
}

void init_area_errors(py::module_& m) {
  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  exec_source("zorv/_error_classes.py", ns);
  for (auto item : ns) {
    std::string name = py::str(item.first);
    if (name.rfind("__", 0) == 0) continue;
    classes()[py::str(name)] = item.second;
    m.attr(name.c_str()) = item.second;
  }
  // Test hooks for the translation in both directions.
  py::module_ internal = m.def_submodule("_errors", "Error translation internals (for tests)");
  internal.def("raise_", [](const std::string& class_name, const std::string& message) {
    std::rethrow_exception(make_exception(class_name, message));
  });
  internal.def("raise_service", [](const std::string& class_name, const std::string& message,
                                   std::optional<int> status, std::optional<std::string> content) {
    try {
      std::rethrow_exception(make_exception(class_name, message));
    } catch (ZorvServiceError& e) {
      e.status_code = status;
      e.content = content;
      throw;
    }
  });
  // Calls `fn` the way C++ calls script objects; returns what C++ saw
  // (class name, message) and, with `rethrow`, lets the error travel back.
  internal.def("call", [](py::function fn, bool rethrow) -> py::tuple {
    try {
      call_python([&] { fn(); });
    } catch (const Exception& e) {
      if (rethrow) throw;
      return py::make_tuple(e.class_name(), e.message());
    }
    return py::make_tuple(py::none(), py::none());
  });
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const Exception& e) {
      raise_in_python(e);
    }
  });
}

}  // namespace zorv::python
