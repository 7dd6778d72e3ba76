// Script objects as observers of subjects (and of anything else that reports
// to message observers), and reporters as script objects. Callers hold the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "foundation/subjects/subjects.h"

namespace zorv::python {

namespace py = pybind11;

// The observer for a script object: a bound proxy of exactly its own class
// is used directly; any other object is called by method name
// (messageChanged, ...) with the GIL taken, and a script error it raises
// leaves the notifying setter as the same error. Observers compare by the
// script object's identity (for a proxy, by the proxy).
ObserverPtr observer_from_python(py::handle obj);

// Bound C++ classes that are observers themselves (the text UI's boxes)
// register a caster: it gives the C++ observer behind a script object of
// such a class, or null for any other object. A subject then holds the same
// observer whether C++ or a script attached it, so attaching twice and
// detaching work across the two.
using NativeObserverCaster = ObserverPtr (*)(py::handle obj);
void register_native_observer(NativeObserverCaster caster);

// The script object for a reporter: its bound class (the most derived one
// known), or None for a reporter of a class that is not bound.
py::object reporter_to_python(Reporter& reporter);

}  // namespace zorv::python
