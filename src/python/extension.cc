// The importable form of the package (`import zorv` from a plain interpreter).
#include "python/module.h"

PYBIND11_MODULE(zorv, m) { zorv::python::init_module(m); }
