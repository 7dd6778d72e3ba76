// The flow's UI hook for scripts. BootimageUIHook (zorv/_boot_ui_hook.py) is
// a script class over the C++ hook: one pre_, post_ and error_ method per
// hooked operation, each running the C++ hook's method and falling back to
// the hook bases' default where the C++ hook leaves arguments or result
// alone. The flow's own hook is published as an object of that class; an
// object of exactly that class is registered as the C++ hook itself, while a
// script's subclass is called by method name and reaches the C++ behaviour
// through super().
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>

#include "bootapp/netboot/boot_ui_hook.h"
#include "bootapp/ui/ui.h"
#include "foundation/errors.h"
#include "python/dict_flow_state.h"
#include "python/error_bridge.h"
#include "python/flow_namespace.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using bootapp::BootimageUIHook;

// A hook a script built: it owns the flow state its wish flags live in.
struct OwnedFlowState {
  std::unique_ptr<bootapp::FlowState> owned_state;
};
class ScriptUIHook : private OwnedFlowState, public BootimageUIHook {
 public:
  ScriptUIHook(std::shared_ptr<bootapp::UI> ui, std::unique_ptr<bootapp::FlowState> state)
      : OwnedFlowState{std::move(state)}, BootimageUIHook(std::move(ui), *owned_state) {}
};

// The flow's own hook, handed to the script class's constructor.
struct NativeUIHook {
  std::shared_ptr<BootimageUIHook> hook;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The error an error_ method was given, as the C++ error it stands for.
std::exception_ptr error_of(py::handle error) {
  if (error.is_none()) return nullptr;
  if (!PyExceptionInstance_Check(error.ptr()))
    return std::make_exception_ptr(RuntimeError(py::str(error).cast<std::string>()));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  py::error_already_set raised;
  try {
    throw_from_python(raised);
  } catch (...) {
    return std::current_exception();
  }
}

py::object progress_object(const system::ProgressPtr& progress) {
  return hook_value_to_python(system::progress_hook_value(progress));
}

// pre_/post_/error_Repository_copy with the four copy values (and the error).
py::tuple call_repository_copy(BootimageUIHook& hook, std::string_view method,
                               const py::tuple& args) {
  bool error_method = starts_with(method, "error_");
  if (args.size() != (error_method ? 5u : 4u))
    throw TypeError(std::string(method) + "() takes the source, the destination, the two " +
                    "progress subjects" + (error_method ? " and the error" : ""));
  depot::CopyArgs copy{to_value(args[0]), to_value(args[1]), progress_reporter(args[2]),
                       progress_reporter(args[3])};
  std::exception_ptr error = error_method ? error_of(args[4]) : nullptr;
  {
    py::gil_scoped_release release;
    if (starts_with(method, "pre_"))
      hook.pre_Repository_copy(copy);
    else if (starts_with(method, "post_"))
      hook.post_Repository_copy(copy);
    else
      hook.error_Repository_copy(copy, error);
  }
  if (!starts_with(method, "pre_")) return py::make_tuple(false, py::none());
  return py::make_tuple(
      true, py::make_tuple(from_value(copy.source), from_value(copy.destination),
                           progress_object(copy.overall), progress_object(copy.current)));
}

// Runs the C++ hook's method `method`; returns (changed, value): changed is
// false where the C++ hook leaves arguments or result as they are, and the
// script class then returns what the hook bases return.
py::tuple call_hook(BootimageUIHook& hook, const std::string& method, const py::tuple& args,
                    const py::dict& kwargs) {
  if (method.size() > 15 && method.substr(method.size() - 15) == "Repository_copy")
    return call_repository_copy(hook, method, args);
  size_t count = args.size();
  std::exception_ptr error;
  if (starts_with(method, "error_") && count > 0) error = error_of(args[--count]);
  system::HookArgs in;
  for (size_t i = 0; i < count; ++i) in.push_back(hook_value_from_python(args[i]));
  Value named = kwargs.empty() ? Value() : to_value(kwargs);
  std::optional<system::HookArgs> out;
  {
    py::gil_scoped_release release;
    out = hook.call(method, in, named, error);
  }
  if (!out || starts_with(method, "error_")) return py::make_tuple(false, py::none());
  if (starts_with(method, "pre_") && out->size() != 1) {
    py::list values;
    for (const auto& value : *out) values.append(hook_value_to_python(value));
    return py::make_tuple(true, py::tuple(values));
  }
  return py::make_tuple(true, out->empty() ? py::none() : hook_value_to_python(out->front()));
}

template <typename T>
py::object box_or_none(const std::shared_ptr<T>& box) {
  if (!box) return py::none();
  return py::cast(box);
}

// zorv.BootimageUIHook, set as the package is imported.
PyRef& script_class_ref() {
  static auto* cls = new PyRef;
  return *cls;
}
py::handle script_class() { return script_class_ref().ptr(); }

}  // namespace

py::object ui_hook_object(const std::shared_ptr<BootimageUIHook>& hook) {
  if (!hook) return py::none();
  py::handle cls = script_class();
  // The script object made for this hook, while one is alive.
  py::object existing = py::cast(hook);
  if (py::isinstance(existing, cls)) return existing;
  existing = py::object();
  py::object object = cls.attr("__new__")(cls);
  // The class's first base is the C++ core, whose constructor adopts the hook.
  py::tuple bases = cls.attr("__mro__");
  bases[1].attr("__init__")(object, NativeUIHook{hook});
  return object;
}

void bind_boot_ui_hook(py::module_& m) {
  py::class_<NativeUIHook>(m, "_NativeUIHook");
  py::class_<BootimageUIHook, std::shared_ptr<BootimageUIHook>>(m, "_BootimageUIHookCore")
      .def(py::init([](std::shared_ptr<bootapp::UI> ui, py::object ns) {
             if (!ui) throw ValueError("BootimageUIHook needs the UI it shows its windows in");
             // Without a namespace the wish flags are the running flow's (a
             // hook that takes the flow's hook's place must set what the flow
             // reads at the end of the run); without a flow, the hook's own.
             if (ns.is_none()) ns = flow_namespace_or_none();
             if (ns.is_none()) ns = py::dict();
             auto state = std::make_unique<DictFlowState>(ns.cast<py::dict>());
             return std::shared_ptr<BootimageUIHook>(
                 std::make_shared<ScriptUIHook>(std::move(ui), std::move(state)));
           }),
           py::arg("ui"), py::arg("namespace") = py::none())
      .def(py::init([](const NativeUIHook& native) { return native.hook; }))
      .def("_call", &call_hook, py::arg("method"), py::arg("args"), py::arg("kwargs"))
      .def_property_readonly("ui",
                             [](const BootimageUIHook& hook) -> py::object {
                               if (!hook.ui()) return py::none();
                               return py::cast(hook.ui());
                             })
      .def_property_readonly(
          "copyProgressBox",
          [](const BootimageUIHook& hook) { return box_or_none(hook.copyProgressBox()); })
      .def_property_readonly(
          "copyDualProgressBox",
          [](const BootimageUIHook& hook) { return box_or_none(hook.copyDualProgressBox()); })
      .def_property_readonly(
          "wipeProgressBox",
          [](const BootimageUIHook& hook) { return box_or_none(hook.wipeProgressBox()); })
      .def_property_readonly(
          "saveImageProgressBox",
          [](const BootimageUIHook& hook) { return box_or_none(hook.saveImageProgressBox()); })
      .def_property_readonly("restoreImageProgressBox", [](const BootimageUIHook& hook) {
        return box_or_none(hook.restoreImageProgressBox());
      });

  py::dict ns;
  for (const char* name : {"_BootimageUIHookCore", "SystemHook", "RepositoryHook"})
    ns[name] = m.attr(name);
  run_in_namespace(m, "zorv/_boot_ui_hook.py", ns);
  m.attr("BootimageUIHook") = ns["BootimageUIHook"];
  script_class_ref() = PyRef(ns["BootimageUIHook"]);

  // Only an object of exactly the script class is the C++ hook itself.
  auto native_of = [](py::handle object) -> std::shared_ptr<BootimageUIHook> {
    if (!py::type::of(object).is(script_class())) return nullptr;
    return object.cast<std::shared_ptr<BootimageUIHook>>();
  };
  register_native_hook(NativeHookBinding{
      [native_of](py::handle object) -> system::SystemHookPtr { return native_of(object); },
      [native_of](py::handle object) -> depot::RepositoryHookPtr { return native_of(object); },
      [](const system::SystemHookPtr& hook) {
        return ui_hook_object(std::dynamic_pointer_cast<BootimageUIHook>(hook));
      },
      [](const depot::RepositoryHookPtr& hook) {
        return ui_hook_object(std::dynamic_pointer_cast<BootimageUIHook>(hook));
      }});
}

}  // namespace zorv::python
