// The package's one map with case-blind text keys, shared by the areas that
// offer it (INF strings, patcher headers).
#pragma once

#include <pybind11/pybind11.h>

namespace zorv::python {

namespace py = pybind11;

// The class, made on first use in module `m`'s name; every call returns the
// same class object.
py::object case_insensitive_dict_class(py::module_& m);

}  // namespace zorv::python
