// The `zorv` scripting package: one init function shared by the extension
// module (imported by tests from /usr/bin/python3) and the zorvmain
// executable (registered before its interpreter starts). Each bind_*.cc adds
// its names through ZORV_PYTHON_BINDINGS; they run in layer order.
#pragma once

#include <pybind11/pybind11.h>

namespace zorv::python {

namespace py = pybind11;

using BindFunction = void (*)(py::module_&);

// Layers: lower numbers bind first, so later files may use earlier names.
enum Layer : int {
  kLayerCore = 0,        // values, errors
  kLayerFoundation = 10,  // coercion, logging, utilities
  kLayerModel = 20,       // object model
  kLayerSystem = 30,
  kLayerService = 40,
  kLayerUpper = 50,
};

struct Registrar {
  Registrar(int layer, const char* name, BindFunction bind);
};

void init_module(py::module_& m);

}  // namespace zorv::python

#define ZORV_PYTHON_CONCAT2(a, b) a##b
#define ZORV_PYTHON_CONCAT(a, b) ZORV_PYTHON_CONCAT2(a, b)
// ZORV_PYTHON_BINDINGS(kLayerFoundation, "force") { m.def(...); }
#define ZORV_PYTHON_BINDINGS(layer, name)                                               \
  static void ZORV_PYTHON_CONCAT(zorv_bind_, __LINE__)(::zorv::python::py::module_ & m); \
  static ::zorv::python::Registrar ZORV_PYTHON_CONCAT(zorv_registrar_, __LINE__)(          \
      layer, name, &ZORV_PYTHON_CONCAT(zorv_bind_, __LINE__));                            \
  static void ZORV_PYTHON_CONCAT(zorv_bind_, __LINE__)(::zorv::python::py::module_ & m)
