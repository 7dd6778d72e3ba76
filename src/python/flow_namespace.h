// The netboot flow's state kept in the interpreter's namespace: one dict
// that setup scripts run in, holding the flow's constants, its state and its
// routines. Every call takes the interpreter lock itself, so the flow's C++
// code (which runs with the lock released) and other threads (signal watch,
// bus workers) may call it.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "bootapp/netboot/flow_state.h"

namespace zorv::bootapp {
class NetbootFlow;
}

namespace zorv::python {

namespace py = pybind11;

// Hidden like pybind11's own types, which it holds.
class __attribute__((visibility("hidden"))) PyFlowState : public bootapp::FlowState {
 public:
  // Needs the interpreter lock and the `zorv` package importable.
  PyFlowState();
  ~PyFlowState() override;

  Value get(std::string_view name) const override;
  void set(std::string_view name, const Value& value) override;
  void set_ui(std::shared_ptr<bootapp::UI> ui,
              std::shared_ptr<bootapp::BootimageUIHook> hook) override;

  void run_python_file(const std::string& path) override;
  void publish_session(const bootapp::NetbootSession& session) override;
  void set_message_box(std::shared_ptr<bootapp::MessageBox> box) override;
  void adopt_session(bootapp::NetbootSession& session) override;
  std::string script_trace(const std::exception_ptr& error) const override;

  // Puts the flow's routines (`_`, show_message, ..., signalHandler) into
  // the namespace, bound to `flow`, which must outlive the namespace's use.
  void bind_routines(bootapp::NetbootFlow& flow);

  // The namespace itself (interpreter lock held).
  py::dict& ns() { return ns_; }
  // The globals of the namespace's Python part (netboot_namespace.py).
  py::dict& glue() { return glue_; }

 private:
  py::dict ns_;
  py::dict glue_;  // globals of netboot_namespace.py
};

// The namespace of the newest flow state alive (the program runs one), or
// None. Needs the GIL.
py::object flow_namespace_or_none();

// The script object (zorv.BootimageUIHook) of a hook the flow built, or None
// for null. Needs the GIL.
py::object ui_hook_object(const std::shared_ptr<bootapp::BootimageUIHook>& hook);
// Binds BootimageUIHook (part of the netboot area).
void bind_boot_ui_hook(py::module_& m);

}  // namespace zorv::python
