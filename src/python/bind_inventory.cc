// The hardware inventory in the scripting package: auditHardware,
// hardwareInventory and hardwareExtendedInventory. The tools run without
// the GIL; hooks take it back when they run.
#include <pybind11/stl.h>

#include "python/module.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"
#include "system/inventory/inventory.h"

namespace zorv::python {

void init_area_inventory(py::module_& m) {
  m.def(
      "auditHardware",
      [](const Value& config, const Value& hostId, py::object progressSubject) {
        auto progress = progress_reporter(progressSubject);
        py::gil_scoped_release nogil;
        return system::auditHardware(config, hostId, progress);
      },
      py::arg("config"), py::arg("hostId"), py::arg("progressSubject") = py::none());
  m.def(
      "hardwareInventory",
      [](const Value& config, py::object) {
        py::gil_scoped_release nogil;
        return system::hardwareInventory(config);
      },
      py::arg("config"), py::arg("progressSubject") = py::none());
  // The map passed in is completed in place and returned.
  m.def(
      "hardwareExtendedInventory",
      [](const Value& config, py::object zorvValues, py::object) -> py::object {
        Value values = zorvValues.is_none() ? Value() : to_value(zorvValues);
        Value result;
        {
          py::gil_scoped_release nogil;
          result = system::hardwareExtendedInventory(config, values);
        }
        py::object out = from_value(result);
        if (py::isinstance<py::dict>(zorvValues) && !config.is_null() && config.size() > 0) {
          py::dict d = zorvValues.cast<py::dict>();
          d.clear();
          d.attr("update")(out);
          return d;
        }
        return out;
      },
      py::arg("config"), py::arg("zorvValues") = py::none(),
      py::arg("progressSubject") = py::none());
}

}  // namespace zorv::python
