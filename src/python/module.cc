#include "python/module.h"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "bootapp/netboot/flow_constants.h"

namespace zorv::python {

namespace {

struct Area {
  const char* name;
  void (*init)(py::module_&);
};

// Foundation first (values and errors before everything that raises them),
// then the model, the system layer, the service layer and the upper
// subsystems; within a layer, alphabetical.
constexpr Area kAreas[] = {
    {"errors", init_area_errors},
    {"value", init_area_value},
    {"coding", init_area_coding},
    {"force", init_area_force},
    {"logging", init_area_logging},
    {"network", init_area_network},
    {"proxy", init_area_proxy},
    {"server_config", init_area_server_config},
    {"subjects", init_area_subjects},
    {"sysfacts", init_area_sysfacts},
    {"threads", init_area_threads},
    {"legacy", init_area_legacy},
    {"model", init_area_model},
    {"disk", init_area_disk},
    {"inventory", init_area_inventory},
    {"platform_variants", init_area_platform_variants},
    {"system_facts", init_area_system_facts},
    {"system_hooks", init_area_system_hooks},
    {"system_network", init_area_system_network},
    {"system_process", init_area_system_process},
    {"certificates", init_area_certificates},
    {"messagebus", init_area_messagebus},
    {"service", init_area_service},
    {"service_extras", init_area_service_extras},
    {"service_messagebus", init_area_service_messagebus},
    {"terminal", init_area_terminal},
    {"backend", init_area_backend},
    {"backend_stack", init_area_backend_stack},
    {"boot_bus", init_area_boot_bus},
    {"depot", init_area_depot},
    {"formats", init_area_formats},
    {"formats_backup", init_area_formats_backup},
    {"netboot", init_area_netboot},
    {"transfer_delta", init_area_transfer_delta},
    {"transfer_sync", init_area_transfer_sync},
    {"ui", init_area_ui},
    {"ui_widgets", init_area_ui_widgets},
    {"windows_bcd", init_area_windows_bcd},
    {"windows_driver_store", init_area_windows_driver_store},
    {"windows_efi", init_area_windows_efi},
    {"windows_inf", init_area_windows_inf},
    {"windows_legacy", init_area_windows_legacy},
    {"windows_nvram", init_area_windows_nvram},
    {"windows_storage", init_area_windows_storage},
};

}  // namespace

void init_module(py::module_& m, std::string source_directory) {
  set_source_directory(std::move(source_directory));
  m.doc() = "zorvmain library: object model, service client, system layer";
  m.attr("__version__") = std::string(bootapp::kProgramVersion);
  // Names a later area rebinds: two areas claiming one name is a mistake,
  // which tests look for through _binding_overrides().
  static std::vector<std::pair<std::string, std::string>> overrides;
  overrides.clear();
  PyObject* names = PyModule_GetDict(m.ptr());  // borrowed
  for (const Area& area : kAreas) {
    py::dict before = py::reinterpret_steal<py::dict>(PyDict_Copy(names));
    area.init(m);
    // Plain dict calls: this runs about 40 times over some 900 names.
    Py_ssize_t pos = 0;
    PyObject* name;
    PyObject* value;
    while (PyDict_Next(before.ptr(), &pos, &name, &value)) {
      PyObject* now = PyDict_GetItemWithError(names, name);
      if (now == nullptr && PyErr_Occurred()) throw py::error_already_set();
      if (now != nullptr && now != value)
        overrides.emplace_back(py::str(name).cast<std::string>(), area.name);
    }
  }
  m.def("_binding_overrides", [] { return overrides; });
}

}  // namespace zorv::python
