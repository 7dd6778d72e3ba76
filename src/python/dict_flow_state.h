// A flow state kept in a script's dict (normally the flow's namespace), for
// the flow's objects that scripts build themselves: the bus listener and the
// UI hook keep their wish flags (rebootWanted, shutdownWanted) there. Every
// call takes the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "bootapp/netboot/flow_state.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace py = pybind11;

class DictFlowState : public bootapp::FlowState {
 public:
  explicit DictFlowState(py::dict dict) : dict_(dict) {}
  Value get(std::string_view name) const override {
    py::gil_scoped_acquire gil;
    py::dict dict = py::reinterpret_borrow<py::dict>(dict_.get());
    py::str key{std::string(name)};
    if (!dict.contains(key)) return Value();
    try {
      return to_value(dict[key]);
    } catch (const std::exception&) {
      return Value(py::str(dict[key]).cast<std::string>());
    }
  }
  void set(std::string_view name, const Value& value) override {
    py::gil_scoped_acquire gil;
    py::dict dict = py::reinterpret_borrow<py::dict>(dict_.get());
    dict[py::str(std::string(name))] = from_value(value);
  }
  void set_ui(std::shared_ptr<bootapp::UI>, std::shared_ptr<bootapp::BootimageUIHook>) override {}

 private:
  PyRef dict_;
};

}  // namespace zorv::python
