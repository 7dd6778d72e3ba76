#include "python/flow_namespace.h"

#include <pybind11/stl.h>

#include <vector>

#include "bootapp/netboot/boot_tls.h"
#include "bootapp/netboot/boot_ui_hook.h"
#include "bootapp/netboot/bus_listener.h"
#include "bootapp/netboot/firmware.h"
#include "bootapp/netboot/flow_constants.h"
#include "bootapp/netboot/netboot_flow.h"
#include "bootapp/netboot/netboot_session.h"
#include "bootapp/netboot/product_depot.h"
#include "bootapp/netboot/service_connection.h"
#include "bootapp/netboot/setup_run.h"
#include "bootapp/netboot/splash.h"
#include "bootapp/netboot/translation.h"
#include "bootapp/ui/snack_widgets.h"
#include "bootapp/ui/ui.h"
#include "depot/repository.h"
#include "python/bind_boot_bus.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "service/client/service_client.h"
#include "system/hooks.h"

namespace zorv::python {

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

// The flow states alive, oldest first; guarded by the GIL.
std::vector<PyFlowState*>& alive_states() {
  static auto* states = new std::vector<PyFlowState*>;
  return *states;
}

}  // namespace

py::object flow_namespace_or_none() {
  if (alive_states().empty()) return py::none();
  return alive_states().back()->ns();
}

PyFlowState::PyFlowState() {
  py::module_ zorv = py::module_::import("zorv");
  py::dict& glue = glue_;
  glue["__name__"] = "zorv._netboot_namespace";
  glue["__builtins__"] = py::module_::import("builtins");
  exec_source("zorv/netboot_namespace.py", glue);

  for (const auto& [name, value] : bootapp::flow_constants())
    ns_[py::str(name)] = from_value(value);
  for (const auto& [name, value] : bootapp::initial_flow_state())
    ns_[py::str(name)] = from_value(value);
  ns_["ui"] = py::none();
  ns_["uihook"] = py::none();
  ns_["messageBox"] = py::none();
  py::object logger = zorv.attr("get_logger")(std::string(bootapp::kFlowLoggerName));
  ns_["logger"] = glue["FlowLogger"](logger);
  // Scripts run as the main program.
  ns_["__name__"] = "__main__";
  glue["add_library_names"](ns_);
  alive_states().push_back(this);
}

PyFlowState::~PyFlowState() {
  py::gil_scoped_acquire gil;
  std::erase(alive_states(), this);
  ns_ = py::dict();
  glue_ = py::dict();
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
  ns_["uihook"] = ui_hook_object(hook);
}

void PyFlowState::run_python_file(const std::string& path) {
  py::gil_scoped_acquire gil;
  call_python([&] {
    py::module_ io = py::module_::import("io");
    py::object source = io.attr("open")(path, "r", py::arg("encoding") = "utf-8").attr("read")();
    py::object builtins = py::module_::import("builtins");
    // Compiled under its own path: tracebacks name the script's file.
    py::object code =
        builtins.attr("compile")(source, path, "exec", py::arg("dont_inherit") = true);
    glue_["before_script"](ns_, path);
    // A window the script left open would keep the flow's boxes under it.
    struct CloseScriptWindows {
      ~CloseScriptWindows() {
        if (auto ui = bootapp::ScriptScreen::current())
          bootapp::ScriptScreen::closeScriptWindows(*ui);
      }
    } close_script_windows;
    builtins.attr("exec")(code, ns_);
  });
}

void PyFlowState::set_message_box(std::shared_ptr<bootapp::MessageBox> box) {
  py::gil_scoped_acquire gil;
  ns_["messageBox"] = object_or_none(box);
}

void PyFlowState::publish_session(const bootapp::NetbootSession& session) {
  py::gil_scoped_acquire gil;
  ns_["backend"] = object_or_none(session.backend);
  ns_["adminBackend"] = object_or_none(session.adminBackend);
  ns_["messagebus_listener"] = session.messagebus_listener
                                   ? py::cast(std::make_shared<ScriptBusListener>(
                                         ScriptBusListener{session.messagebus_listener}))
                                   : py::none();
  ns_["depot"] = object_or_none(session.depot);
}

namespace {

// The object bound under `name` when it is one of type T.
template <typename T>
void take_back(const py::dict& ns, const char* name, std::shared_ptr<T>& slot) {
  if (!ns.contains(name)) return;
  py::object item = ns[name];
  if (item.is_none()) return;
  try {
    auto value = item.cast<std::shared_ptr<T>>();
    if (value) slot = std::move(value);
  } catch (const py::cast_error&) {
  }
}

}  // namespace

void PyFlowState::adopt_session(bootapp::NetbootSession& session) {
  py::gil_scoped_acquire gil;
  take_back(ns_, "backend", session.backend);
  take_back(ns_, "adminBackend", session.adminBackend);
  take_back(ns_, "depot", session.depot);
}

std::string PyFlowState::script_trace(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    if (!e.origin) return {};
    py::gil_scoped_acquire gil;
    try {
      py::handle value(static_cast<PyObject*>(e.origin.get()));
      py::object lines = py::module_::import("traceback").attr("format_exception")(value);
      std::string text = py::str("").attr("join")(lines).cast<std::string>();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    } catch (const py::error_already_set&) {
      return {};
    }
  } catch (...) {
    return {};
  }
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
  auto ui_of = [&flow]() -> bootapp::UI& {
    if (!flow.ui()) throw RuntimeError("The user interface is not started yet");
    return *flow.ui();
  };
  ns_["getAdminBackend"] = py::cpp_function(
      [&flow, ui_of] { return bootapp::getAdminBackend(flow.state(), ui_of(), flow.session()); },
      Release());
  ns_["getOnetimeBackend"] = py::cpp_function(
      [&flow, ui_of](const std::optional<std::string>& username,
                     const std::optional<std::string>& onetimePassword) {
        return bootapp::getOnetimeBackend(flow.state(), ui_of(), flow.session(),
                                          username.value_or(""), onetimePassword.value_or(""));
      },
      py::arg("username") = py::none(), py::arg("onetimePassword") = py::none(), Release());
  ns_["getConfigValues"] =
      py::cpp_function([&flow] { return bootapp::getConfigValues(flow.state()); }, Release());
  ns_["resetNetworking"] = py::cpp_function(&bootapp::resetNetworking, Release());
  ns_["signalHandler"] = py::cpp_function(
      [&flow](int signal_number, py::object) { flow.signalHandler(signal_number); },
      py::arg("signum"), py::arg("frame") = py::none(), Release());
}

void init_area_netboot(py::module_& m) {
  // The boot image's TLS setting, for the clients the namespace builds.
  m.attr("_boot_accepts_any_certificate") =
      py::bool_(bootapp::boot_tls() == bootapp::BootTls::kAcceptAny);
  bind_boot_ui_hook(m);
  // A fresh flow namespace as the netboot run starts it, for tests of the
  // names scripts see. With `routines` the flow's routines are bound to a
  // flow that is never run (and kept for the life of the process).
  // Namespaces made for tests stay alive with their flow state, so scripts
  // can be run in them as the flow runs its own. With `ui` the UI and its
  // hook are started as the flow starts them (the do-nothing UI; the hook
  // registered as a system hook).
  static std::vector<PyFlowState*> test_states;
  m.def(
      "_new_flow_namespace",
      [](bool routines, bool ui) {
        auto* state = new PyFlowState();
        test_states.push_back(state);
        if (routines) state->bind_routines(*new bootapp::NetbootFlow(*state));
        if (ui) {
          std::shared_ptr<bootapp::UI> flow_ui = bootapp::UIFactory("dummy");
          auto hook = std::make_shared<bootapp::BootimageUIHook>(flow_ui, *state);
          system::addSystemHook(hook);
          state->set_ui(flow_ui, hook);
        }
        return state->ns();
      },
      py::arg("routines") = false, py::arg("ui") = false);
  m.def(
      "_run_flow_script",
      [](const py::dict& ns, const std::string& path) {
        for (PyFlowState* state : test_states) {
          if (state->ns().is(ns)) {
            py::gil_scoped_release release;
            state->run_python_file(path);
            return;
          }
        }
        throw ValueError("not a namespace made by _new_flow_namespace");
      },
      py::arg("namespace"), py::arg("path"));
  m.def("_missing_script_names", []() -> py::object {
    PyFlowState state;
    return py::module_::import("builtins").attr("sorted")(state.glue()["MISSING_LIBRARY_NAMES"]);
  });
}

}  // namespace zorv::python
