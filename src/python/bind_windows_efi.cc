// EFI boot manager variables in the scripting package: zorv.efi and flat in
// zorv. File work releases the GIL.
#include <pybind11/stl.h>

#include "foundation/system_paths.h"
#include "python/bind_windows_support.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "windows/efi/efi_variables.h"

namespace zorv::python {

namespace {

using windows::EFIBootEntry;
using windows::EFIBootManager;
using windows::EFIFilePath;
using release = py::call_guard<py::gil_scoped_release>;

py::object optional_bytes(const std::optional<std::string>& data) {
  if (!data) return py::none();
  return py::bytes(*data);
}

}  // namespace

void init_area_windows_efi(py::module_& m) {
  py::module_ efi = windows_submodule(m, "efi", "EFI variables and boot entries");

  int_enum(efi, "EFIVariableAttribute",
           {{"NON_VOLATILE", 1},
            {"BOOTSERVICE_ACCESS", 2},
            {"RUNTIME_ACCESS", 4},
            {"HARDWARE_ERROR_RECORD", 8},
            {"AUTHENTICATED_WRITE_ACCESS", 16},
            {"TIME_BASED_AUTHENTICATED_WRITE_ACCESS", 32},
            {"APPEND_WRITE", 64}});
  int_enum(efi, "DevicePathType",
           {{"HARDWARE_DEVICE_PATH", 1},
            {"ACPI_DEVICE_PATH", 2},
            {"MESSAGING_DEVICE_PATH", 3},
            {"MEDIA_DEVICE_PATH", 4},
            {"BIOS_BOOT_SPECIFICATION_DEVICE_PATH", 5},
            {"END_OF_HARDWARE_DEVICE_PATH", 127}});

  py::class_<EFIFilePath>(efi, "EFIFilePath",
                          "One device path node of a load option. A hard-drive node carries the "
                          "partition GUID (part_id) and the loader path of the file node behind "
                          "it, whatever its partition number.")
      .def(py::init([](int type, int sub_type, std::optional<int> device_type,
                       std::optional<int> status_flag, std::optional<std::string> loader,
                       std::optional<std::string> part_id) {
             return EFIFilePath{type, sub_type, device_type, status_flag, loader, part_id};
           }),
           py::arg("type"), py::arg("sub_type"), py::arg("device_type") = py::none(),
           py::arg("status_flag") = py::none(), py::arg("loader") = py::none(),
           py::arg("part_id") = py::none())
      .def_readwrite("type", &EFIFilePath::type)
      .def_readwrite("sub_type", &EFIFilePath::sub_type)
      .def_readwrite("device_type", &EFIFilePath::device_type)
      .def_readwrite("status_flag", &EFIFilePath::status_flag)
      .def_readwrite("loader", &EFIFilePath::loader)
      .def_readwrite("part_id", &EFIFilePath::part_id)
      .def("__repr__", [](const EFIFilePath& p) -> std::string {
        auto opt = [](const auto& v) -> std::string {
          return v ? std::string(py::str(py::repr(py::cast(*v)))) : std::string("None");
        };
        return "EFIFilePath(type=" + std::to_string(p.type) +
               ", sub_type=" + std::to_string(p.sub_type) + ", device_type=" + opt(p.device_type) +
               ", status_flag=" + opt(p.status_flag) + ", loader=" + opt(p.loader) +
               ", part_id=" + opt(p.part_id) + ")";
      });

  py::class_<EFIBootEntry>(efi, "EFIBootEntry", "One parsed load option (Boot####).")
      .def_readwrite("guid", &EFIBootEntry::guid)
      .def_readwrite("label", &EFIBootEntry::label)
      .def_readwrite("bootnum", &EFIBootEntry::bootnum)
      .def_readwrite("attributes", &EFIBootEntry::attributes)
      .def_readwrite("file_path_list", &EFIBootEntry::file_path_list)
      .def_property(
          "optional_data", [](const EFIBootEntry& e) { return optional_bytes(e.optional_data); },
          [](EFIBootEntry& e, std::optional<py::bytes> data) {
            e.optional_data = data ? std::optional<std::string>(std::string(*data)) : std::nullopt;
          })
      .def_static(
          "from_file",
          [](py::object path) {
            std::string p = path_text(path);
            py::gil_scoped_release nogil;
            return EFIBootEntry::from_file(p);
          },
          py::arg("path"))
      .def("__repr__", &EFIBootEntry::repr)
      .def("__str__", &EFIBootEntry::repr);

  py::class_<EFIBootManager>(efi, "EFIBootManager",
                             "The firmware boot manager's variables of one vendor GUID, read "
                             "from and written to the efivarfs directory (efivars_path, shared "
                             "by all instances).")
      .def(py::init<>(), release())
      .def_property_readonly("guid", &EFIBootManager::guid)
      .def_property_static(
          "efivars_path", [](py::object) { return system_path(SystemPath::kEfiVars); },
          [](py::object, py::object path) {
            set_system_path(SystemPath::kEfiVars,
                            path.is_none() ? std::string(default_system_path(SystemPath::kEfiVars))
                                           : path_text(path));
          })
      .def("get_boot_entries", &EFIBootManager::get_boot_entries, release())
      .def("get_boot_order", &EFIBootManager::get_boot_order, release())
      .def("set_boot_order", &EFIBootManager::set_boot_order, py::arg("boot_order"), release())
      .def("get_boot_current", &EFIBootManager::get_boot_current, release())
      .def("get_boot_next", &EFIBootManager::get_boot_next, release())
      .def("set_boot_next", &EFIBootManager::set_boot_next, py::arg("bootnum"), release())
      .def("unset_boot_next", &EFIBootManager::unset_boot_next, release());

  efi.def("cleanup_efi_nvram", &windows::cleanup_efi_nvram, release(),
          "Removes the kernel's crash records (variables named dump-*).");

  export_flat(m, efi,
              {"EFIVariableAttribute", "DevicePathType", "EFIFilePath", "EFIBootEntry",
               "EFIBootManager", "cleanup_efi_nvram"});
}

}  // namespace zorv::python
