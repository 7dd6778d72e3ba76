// Hook values between C++ operations and scripts: plain values cross as
// Python objects; C++ objects (disks, progress subjects) through converters
// that binding files register. Call with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include "system/file_tree.h"
#include "system/hooks.h"

namespace zorv::python {

namespace py = pybind11;

// For objects of C++ type `type` that hooks receive (the disk class).
void register_hook_object(std::type_index type,
                          std::function<py::object(const system::HookValue&)> to_python,
                          std::function<std::optional<system::HookValue>(py::handle)> from_python);
py::object hook_value_to_python(const system::HookValue& value);
system::HookValue hook_value_from_python(py::handle object);
// A script's progress subject as the C++ progress interface (null for None);
// hooks receive the very same object back.
std::shared_ptr<system::ProgressReporter> progress_reporter(py::handle object);
system::HookValue progress_from_python(py::handle object);

}  // namespace zorv::python
