// Crossing of exceptions between C++ and Python. C++ errors reach scripts as
// the Python class of the same name (bind_errors.cc registers the translator);
// a Python error that reaches C++ becomes the C++ class of the nearest known
// base, carrying the original object so it reaches Python again unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

namespace zorv::python {

namespace py = pybind11;

// Converts the Python error held by `e` and throws it as a zorv exception.
// Call with the GIL held.
[[noreturn]] void throw_from_python(py::error_already_set& e);

// Runs `fn` (which calls into Python) and converts a Python error it raises.
template <typename F>
auto call_python(F&& fn) -> decltype(fn()) {
  try {
    return std::forward<F>(fn)();
  } catch (py::error_already_set& e) {
    throw_from_python(e);
  }
}

// The Python class for a zorv exception class name ("BackendIOError",
// "ValueError", ...), or a null handle.
py::handle exception_class(const char* class_name);

// Makes C++ errors whose class_name() is `class_name` reach scripts as `cls`
// (an area's own classes outside the family, such as CryptoError).
void register_exception_class(const char* class_name, py::handle cls);

// Whether a zorv exception keeps the Python object made for it
// (Exception::origin), so that raising it into Python later gives this very
// object. Only for an error no other thread reads meanwhile.
enum class Origin { kLeave, kRemember };

// The Python exception object for a C++ error, as a script catching it would
// see it. Call with the GIL held.
py::object exception_object(std::exception_ptr error, Origin origin = Origin::kLeave);

}  // namespace zorv::python
