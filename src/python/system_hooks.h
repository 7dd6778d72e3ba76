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

#include "depot/repository.h"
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

// Hooks implemented in C++ that scripts see as objects of a script class
// (the boot UI hook). An object of exactly that class is registered as its
// C++ hook, so operations call it without a trip through Python; a subclass
// (which may override methods in Python) is called by method name like any
// script hook. Listing a registered C++ hook gives its script object.
// Hidden like pybind11's own types, which it holds.
struct __attribute__((visibility("hidden"))) NativeHookBinding {
  // The C++ hook `object` stands for, or null.
  std::function<system::SystemHookPtr(py::handle object)> system_hook;
  std::function<depot::RepositoryHookPtr(py::handle object)> repository_hook;
  // The script object of a registered C++ hook, or None when it is not one
  // of this binding's.
  std::function<py::object(const system::SystemHookPtr&)> system_object;
  std::function<py::object(const depot::RepositoryHookPtr&)> repository_object;
};
void register_native_hook(NativeHookBinding binding);
system::SystemHookPtr native_system_hook(py::handle object);
depot::RepositoryHookPtr native_repository_hook(py::handle object);
py::object native_hook_object(const system::SystemHookPtr& hook);
py::object native_hook_object(const depot::RepositoryHookPtr& hook);

}  // namespace zorv::python
