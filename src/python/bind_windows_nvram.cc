// The EFI variable-store figures for scripts: `get_efi_nvram_stats` and its
// record, with the derived sizes as read-only properties.
#include <pybind11/stl.h>

#include "python/module.h"
#include "windows/efi/nvram_stats.h"
#include "windows/version.h"

namespace zorv::python {

void init_area_windows_nvram(py::module_& m) {
  using windows::EFINVRAMStats;
  py::class_<EFINVRAMStats>(m, "EFINVRAMStats")
      .def(py::init<uint64_t, uint64_t, uint64_t, uint64_t>(), py::arg("block_size"),
           py::arg("blocks_total"), py::arg("blocks_free"), py::arg("blocks_available"))
      .def_readonly("block_size", &EFINVRAMStats::block_size)
      .def_readonly("blocks_total", &EFINVRAMStats::blocks_total)
      .def_readonly("blocks_free", &EFINVRAMStats::blocks_free)
      .def_readonly("blocks_available", &EFINVRAMStats::blocks_available)
      .def_property_readonly("blocks_used", &EFINVRAMStats::blocks_used)
      .def_property_readonly("size_total", &EFINVRAMStats::size_total)
      .def_property_readonly("size_free", &EFINVRAMStats::size_free)
      .def_property_readonly("size_available", &EFINVRAMStats::size_available)
      .def_property_readonly("size_used", &EFINVRAMStats::size_used)
      .def_property_readonly("usage", &EFINVRAMStats::usage)
      .def("__eq__", [](const EFINVRAMStats& a, const EFINVRAMStats& b) { return a == b; })
      .def("__repr__", &EFINVRAMStats::text)
      .def("__str__", &EFINVRAMStats::text);
  m.attr("zorv_system_version") = windows::kZorvSystemVersion;
  m.def("get_efi_nvram_stats", &windows::get_efi_nvram_stats,
        py::call_guard<py::gil_scoped_release>());
}

}  // namespace zorv::python
