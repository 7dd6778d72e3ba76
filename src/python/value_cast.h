// Conversions between zorv::Value and Python objects, and the pybind11 type
// caster that lets bindings take and return Value directly. Callers hold the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "foundation/value.h"

namespace zorv::python {

namespace py = pybind11;

// Throws TypeError for objects that are no value (functions, sockets, ...)
// and ValueError for integers beyond 64 bits or nesting beyond kMaxValueDepth.
Value to_value(py::handle obj);
py::object from_value(const Value& value);

// The object model installs these so model objects cross in both directions
// as the same instance.
struct ObjectConversion {
  py::object (*to_python)(const ObjectPtr&) = nullptr;
  // Returns nullptr when `obj` is no model object.
  ObjectPtr (*from_python)(py::handle obj) = nullptr;
};
void set_object_conversion(const ObjectConversion& conversion);

}  // namespace zorv::python

namespace pybind11::detail {

template <>
struct type_caster<zorv::Value> {
 public:
  PYBIND11_TYPE_CASTER(zorv::Value, const_name("Value"));
  bool load(handle src, bool) {
    value = zorv::python::to_value(src);
    return true;
  }
  static handle cast(const zorv::Value& v, return_value_policy, handle) {
    return zorv::python::from_value(v).release();
  }
};

}  // namespace pybind11::detail
