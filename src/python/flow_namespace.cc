#include "python/flow_namespace.h"

#include <pybind11/stl.h>

#include "bootapp/netboot/boot_ui_hook.h"
#include "bootapp/netboot/firmware.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/netboot_flow.h"
#include "bootapp/netboot/script_message_observer.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/ui.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/observer_cast.h"
#include "python/value_cast.h"

namespace zorv::python {

// The text of netboot_namespace.py, embedded at build time.
extern const char kNetbootNamespacePy[];

namespace {

// An object the flow published, or None while its type has no binding.
template <typename T>
py::object object_or_none(const std::shared_ptr<T>& p) {
  if (!p) return py::none();
  try {
    py::object obj = py::cast(p);
    if (obj) return obj;
    PyErr_Clear();  // no binding for the type: the caster left a TypeError
    return py::none();
  } catch (const py::cast_error&) {
    return py::none();
  } catch (const py::error_already_set&) {
    return py::none();
  }
}

}  // namespace

PyFlowState::PyFlowState() {
  py::module_ zorv = py::module_::import("zorv");
  py::dict glue;
  glue["__name__"] = "zorv._netboot_namespace";
  glue["__builtins__"] = py::module_::import("builtins");
  py::object code =
      py::module_::import("builtins")
          .attr("compile")(py::str(kNetbootNamespacePy), "zorv/netboot_namespace.py", "exec");
  py::module_::import("builtins").attr("exec")(code, glue);

  for (const auto& [name, value] : bootapp::flow_constants())
    ns_[py::str(name)] = from_value(value);
  for (const auto& [name, value] : bootapp::initial_flow_state())
    ns_[py::str(name)] = from_value(value);
  ns_["ui"] = py::none();
  ns_["uihook"] = py::none();
  ns_["context"] = py::none();
  py::object logger = zorv.attr("get_logger")(std::string(bootapp::kFlowLoggerName));
  ns_["logger"] = glue["FlowLogger"](logger);
}

PyFlowState::~PyFlowState() {
  py::gil_scoped_acquire gil;
  ns_ = py::dict();
}

Value PyFlowState::get(std::string_view name) const {
  py::gil_scoped_acquire gil;
  py::str key{std::string(name)};
  if (!ns_.contains(key)) return Value();
  py::object item = ns_[key];
  try {
    return to_value(item);
  } catch (const std::exception&) {
    return Value(py::str(item).cast<std::string>());
  }
}

void PyFlowState::set(std::string_view name, const Value& value) {
  py::gil_scoped_acquire gil;
  ns_[py::str(std::string(name))] = from_value(value);
}

void PyFlowState::set_ui(std::shared_ptr<bootapp::UI> ui,
                         std::shared_ptr<bootapp::BootimageUIHook> hook) {
  py::gil_scoped_acquire gil;
  ns_["ui"] = object_or_none(ui);
  ns_["uihook"] = object_or_none(hook);
}

void PyFlowState::set_script_messages(std::shared_ptr<MessageSubject> subject,
                                      std::shared_ptr<MessageObserver> observer) {
  py::gil_scoped_acquire gil;
  ns_["scriptMessageSubject"] = object_or_none(subject);
  ns_["scriptMessageObserver"] =
      object_or_none(std::dynamic_pointer_cast<bootapp::ScriptMessageObserver>(observer));
}

void PyFlowState::run_python_file(const std::string& path) {
  py::gil_scoped_acquire gil;
  call_python([&] {
    py::module_ io = py::module_::import("io");
    py::object source = io.attr("open")(path, "r", py::arg("encoding") = "utf-8").attr("read")();
    py::object builtins = py::module_::import("builtins");
    py::object code = builtins.attr("compile")(source, path, "exec");
    builtins.attr("exec")(code, ns_);
  });
}

void PyFlowState::bind_routines(bootapp::NetbootFlow& flow) {
  py::gil_scoped_acquire gil;
  using Release = py::call_guard<py::gil_scoped_release>;
  ns_["_"] =
      py::cpp_function([](const std::string& text) { return bootapp::_(text); }, py::arg("text"));
  ns_["show_message"] =
      py::cpp_function([](const std::string& message,
                          const Value& progress) { bootapp::show_message(message, progress); },
                       py::arg("message"), py::arg("progress") = py::none(), Release());
  ns_["show_error"] = py::cpp_function(
      [](const std::optional<std::string>& message) { bootapp::show_error(message); },
      py::arg("message") = py::none(), Release());
  ns_["get_active_tty"] = py::cpp_function(&bootapp::get_active_tty, Release());
  ns_["get_active_ui"] = py::cpp_function(&bootapp::get_active_ui, Release());
  ns_["set_active_ui"] = py::cpp_function(&bootapp::set_active_ui, py::arg("kind"), Release());
  ns_["isUEFI"] = py::cpp_function(&bootapp::isUEFI, Release());
  ns_["isSecureboot"] = py::cpp_function(&bootapp::isSecureboot, Release());
  ns_["isLocalBoot"] = py::cpp_function(&bootapp::isLocalBoot, Release());
  ns_["signalHandler"] = py::cpp_function(
      [&flow](int signal_number, py::object) { flow.signalHandler(signal_number); },
      py::arg("signum"), py::arg("frame") = py::none(), Release());
}

// The C++ observer behind a script object of the bound class, so a subject
// holds the same observer whether the flow or a script attached it.
ObserverPtr native_script_observer(py::handle obj) {
  if (!py::isinstance<bootapp::ScriptMessageObserver>(obj)) return nullptr;
  return obj.cast<std::shared_ptr<bootapp::ScriptMessageObserver>>();
}

ZORV_PYTHON_BINDINGS(kLayerUpper, "netboot") {
  register_native_observer(&native_script_observer);
  py::class_<bootapp::ScriptMessageObserver, std::shared_ptr<bootapp::ScriptMessageObserver>>(
      m, "ScriptMessageObserver")
      .def(py::init([](std::shared_ptr<bootapp::UI> ui) {
             return std::make_shared<bootapp::ScriptMessageObserver>(std::move(ui));
           }),
           py::arg("ui"))
      .def(
          "messageChanged",
          [](bootapp::ScriptMessageObserver& observer, py::handle, const std::string& message) {
            py::gil_scoped_release release;
            Reporter unnamed;
            observer.messageChanged(unnamed, message);
          },
          py::arg("subject"), py::arg("message"));
  py::class_<bootapp::BootimageUIHook, std::shared_ptr<bootapp::BootimageUIHook>>(m,
                                                                                  "BootimageUIHook")
      .def_property_readonly(
          "ui", [](const bootapp::BootimageUIHook& hook) { return object_or_none(hook.ui()); });
  // A fresh flow namespace as the netboot run starts it, for tests of the
  // names scripts see. With `routines` the flow's routines are bound to a
  // flow that is never run (and kept for the life of the process).
  m.def(
      "_new_flow_namespace",
      [](bool routines) {
        if (!routines) {
          PyFlowState state;
          return py::dict(state.ns());
        }
        auto* state = new PyFlowState();
        auto* flow = new bootapp::NetbootFlow(*state);
        state->bind_routines(*flow);
        return py::dict(state->ns());
      },
      py::arg("routines") = false);
}

}  // namespace zorv::python
