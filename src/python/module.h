// The `zorv` scripting package: one init function shared by the extension
// module (imported by tests from /usr/bin/python3) and the zorvmain
// executable (registered before its interpreter starts). Each bind_*.cc
// defines one or more binding areas; init_module runs them in the order
// listed in module.cc, so a later area may use the names of earlier ones.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "python/python_sources.h"

namespace zorv::python {

namespace py = pybind11;

// Fills `m`. `source_directory` holds the package's Python modules (the
// extension's directory); empty runs their embedded text.
void init_module(py::module_& m, std::string source_directory = {});

// The binding areas, in the order init_module runs them.
void init_area_errors(py::module_& m);
void init_area_value(py::module_& m);
void init_area_coding(py::module_& m);
void init_area_force(py::module_& m);
void init_area_logging(py::module_& m);
void init_area_network(py::module_& m);
void init_area_proxy(py::module_& m);
void init_area_server_config(py::module_& m);
void init_area_subjects(py::module_& m);
void init_area_sysfacts(py::module_& m);
void init_area_threads(py::module_& m);
void init_area_legacy(py::module_& m);
void init_area_model(py::module_& m);
void init_area_disk(py::module_& m);
void init_area_inventory(py::module_& m);
void init_area_platform_variants(py::module_& m);
void init_area_system_facts(py::module_& m);
void init_area_system_hooks(py::module_& m);
void init_area_system_network(py::module_& m);
void init_area_system_process(py::module_& m);
void init_area_certificates(py::module_& m);
void init_area_messagebus(py::module_& m);
void init_area_service(py::module_& m);
void init_area_service_extras(py::module_& m);
void init_area_service_messagebus(py::module_& m);
void init_area_terminal(py::module_& m);
void init_area_backend(py::module_& m);
void init_area_backend_stack(py::module_& m);
void init_area_boot_bus(py::module_& m);
void init_area_depot(py::module_& m);
void init_area_formats(py::module_& m);
void init_area_formats_backup(py::module_& m);
void init_area_netboot(py::module_& m);
void init_area_transfer_delta(py::module_& m);
void init_area_transfer_sync(py::module_& m);
void init_area_ui(py::module_& m);
void init_area_ui_widgets(py::module_& m);
void init_area_windows_bcd(py::module_& m);
void init_area_windows_driver_store(py::module_& m);
void init_area_windows_efi(py::module_& m);
void init_area_windows_inf(py::module_& m);
void init_area_windows_legacy(py::module_& m);
void init_area_windows_nvram(py::module_& m);
void init_area_windows_storage(py::module_& m);

}  // namespace zorv::python
