// Helpers shared by bindings whose C++ objects keep script objects and call
// into them from any thread: a reference that may be copied and dropped
// without the GIL, and the plain coercions of script arguments.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorv::python {

namespace py = pybind11;

// A strong reference to a Python object. Copying and dropping need no GIL;
// the last copy takes the GIL to release the object (not after the
// interpreter ended). get() needs the GIL.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(py::handle obj);
  py::object get() const { return py::reinterpret_borrow<py::object>(ptr_.get()); }
  PyObject* ptr() const { return ptr_.get(); }
  explicit operator bool() const { return static_cast<bool>(ptr_); }

 private:
  std::shared_ptr<PyObject> ptr_;
};

// The text form of any value ("None", "True", 1.0 as "1.0"); bytes are
// decoded as UTF-8 when they are valid.
std::string coerce_text(py::handle obj);
// forceInt of a script argument: an integer, a boolean, a number cut toward
// zero or a text holding a decimal integer; otherwise ValueError
// "Bad int value '{var}': {err}".
int64_t coerce_int(py::handle obj);
// forceFloat of a script argument; also any object with __float__.
double coerce_float(py::handle obj);
// forceBool of a script argument: true/yes/on/1 and false/no/off/0 texts
// (any case), else the object's truth value.
bool coerce_bool(py::handle obj);
// A list, tuple, set or iterator gives its elements; anything else a list
// of one.
std::vector<py::object> coerce_list(py::handle obj);
std::vector<std::string> coerce_text_list(py::handle obj);
std::vector<int64_t> coerce_int_list(py::handle obj);

// Runs the package's Python module `path` ("zorv/_depot.py") in a namespace
// named after module `m` and returns the namespace.
py::dict run_in_namespace(py::module_& m, const char* path, py::dict ns = py::dict());

}  // namespace zorv::python
