// The boot configuration data editor in the scripting package: zorv.bcd and
// flat in zorv. hivex work is quick and stays under the GIL, except commits.
#include <pybind11/stl.h>

#include "python/bind_windows_support.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "windows/bcd/bcd.h"

namespace zorv::python {

namespace {

using windows::BCD;
using windows::Hive;
using release = py::call_guard<py::gil_scoped_release>;

py::dict code_table(const std::vector<windows::BcdCodeName>& table) {
  py::dict d;
  for (const auto& e : table) d[py::int_(e.code)] = e.name;
  return d;
}

void write_to(py::object output, const std::string& text) {
  if (output.is_none()) output = py::module_::import("sys").attr("stdout");
  output.attr("write")(text);
}

#define ZORV_BCD_SELECTION_HAZARD \
  " Without an entry every application object is selected, the boot manager included."

}  // namespace

void init_area_windows_bcd(py::module_& m) {
  py::module_ bm = windows_submodule(m, "bcd", "Boot configuration data editor");

  bm.attr("OBJECT_TYPES") = code_table(windows::bcd_object_types());
  bm.attr("IMAGE_TYPES") = code_table(windows::bcd_image_types());
  bm.attr("APPLICATION_TYPES") = code_table(windows::bcd_application_types());
  bm.attr("INHERIT_TYPES") = code_table(windows::bcd_inherit_types());
  bm.attr("DEVICE_TYPES") = code_table(windows::bcd_device_types());
  py::dict objects;
  for (const auto& o : windows::bcd_objects())
    objects[o.guid] =
        py::make_tuple(o.symbol, o.friendly ? py::object(py::str(o.friendly)) : py::none());
  bm.attr("BCD_OBJECTS") = objects;
  py::dict elements;
  for (const auto& e : windows::osloader_elements())
    elements[py::int_(e.id)] = py::make_tuple(e.symbol, e.friendly);
  bm.attr("OSLOADER_ELEMENTS") = elements;
  bm.attr("BCD_TEMPLATE") = std::string(windows::kBcdTemplateBase64);

  py::class_<Hive>(bm, "Hive", "An open registry hive (the hivex operations the editor uses).")
      .def("root", &Hive::root)
      .def("node_get_child", &Hive::node_get_child, py::arg("node"), py::arg("name"))
      .def("node_children", &Hive::node_children, py::arg("node"))
      .def("node_name", &Hive::node_name, py::arg("node"))
      .def("node_values", &Hive::node_values, py::arg("node"))
      .def("value_key", &Hive::value_key, py::arg("value"))
      .def(
          "value_type",
          [](const Hive& h, Hive::ValueHandle v) {
            int type = 0;
            std::string data = h.value_value(v, &type);
            return py::make_tuple(type, data.size());
          },
          py::arg("value"))
      .def(
          "value_value",
          [](const Hive& h, Hive::ValueHandle v) {
            int type = 0;
            std::string data = h.value_value(v, &type);
            return py::make_tuple(type, py::bytes(data));
          },
          py::arg("value"))
      .def("value_string", &Hive::value_string, py::arg("value"))
      .def("value_dword", &Hive::value_dword, py::arg("value"));

  py::class_<BCD>(bm, "BCD",
                  "A BCD store (a registry hive) edited in place; every change is committed "
                  "to its file. Entry identifiers, friendly names and descriptions in filters "
                  "are compared exactly, while hive key names are looked up without regard to "
                  "case.")
      .def(py::init([](py::object filename, bool create_from_template) {
             std::string f = path_text(filename);
             py::gil_scoped_release nogil;
             return std::make_unique<BCD>(f, create_from_template);
           }),
           py::arg("filename"), py::arg("create_from_template") = false)
      .def_property_readonly("filename", &BCD::filename)
      .def_property_readonly("hive", &BCD::hive, py::return_value_policy::reference_internal)
      .def("write_template", &BCD::write_template, release(),
           "Writes the built-in template over the store's file, even while it is open.")
      .def("get_node_by_path", &BCD::get_node_by_path, py::arg("path") = py::none())
      .def(
          "print_tree",
          [](const BCD& b, std::optional<std::string> path, py::object output) {
            write_to(output, b.tree_text(path));
          },
          py::arg("path") = py::none(), py::arg("output") = py::none())
      .def("get_value", &BCD::get_value, py::arg("value"))
      .def("format_value", &BCD::format_value, py::arg("value"), py::arg("with_key") = true)
      .def_static("decode_object_type", &BCD::decode_object_type, py::arg("object_type"))
      .def_static(
          "get_device_info_offset",
          [](const py::bytes& data) { return BCD::get_device_info_offset(std::string(data)); },
          py::arg("device_data"))
      .def_static(
          "decode_device_data",
          [](const py::bytes& data) { return BCD::decode_device_data(std::string(data)); },
          py::arg("device_data"))
      .def("get_application_object_node_ids", &BCD::get_application_object_node_ids,
           py::arg("entry_filter") = py::none())
      .def("get_default_boot_entry_guid", &BCD::get_default_boot_entry_guid)
      .def(
          "print_boot_entries",
          [](const BCD& b, py::object output) { write_to(output, b.boot_entries_text()); },
          py::arg("output") = py::none())
      .def("get_boot_entries", &BCD::get_boot_entries)
      .def("get_boot_entry_by_id", &BCD::get_boot_entry_by_id, py::arg("identifier"))
      .def("update_boot_entry", &BCD::update_boot_entry, py::arg("entry") = py::none(),
           py::arg("path") = py::none(), py::arg("description") = py::none(),
           py::arg("locale") = py::none(), py::arg("system_root") = py::none(),
           py::arg("testsigning") = py::none(), py::arg("bootlog") = py::none(), release(),
           "Changes path, description, locale, system root, testsigning and bootlog of the "
           "selected entries, then commits. Texts are written as REG_SZ without a terminating "
           "NUL, as the template holds them." ZORV_BCD_SELECTION_HAZARD)
      .def("delete_boot_entry", &BCD::delete_boot_entry, py::arg("entry") = py::none(), release(),
           "Deletes the selected entries with all their keys, then commits. Without an entry "
           "EVERY application object is deleted, the boot manager included; afterwards every "
           "selection fails with \"Node not found\".")
      .def(
          "update_device_info",
          [](BCD& b, const Value& device_type, const Value& disk_id,
             std::optional<uint64_t> partition_offset, std::optional<std::string> partition_id,
             std::optional<std::string> ramdisk_path, std::optional<std::string> options_id,
             std::optional<std::vector<std::string>> entries) {
            py::gil_scoped_release nogil;
            b.update_device_info(device_type, disk_id, partition_offset, partition_id, ramdisk_path,
                                 options_id, entries);
          },
          py::arg("device_type") = py::none(), py::arg("disk_id") = py::none(),
          py::arg("partition_offset") = py::none(), py::arg("partition_id") = py::none(),
          py::arg("ramdisk_path") = py::none(), py::arg("options_id") = py::none(),
          py::arg("entries") = py::none(),
          "Changes the device elements (11000001, 21000001) of the selected entries, then "
          "commits." ZORV_BCD_SELECTION_HAZARD);

  export_flat(m, bm,
              {"OBJECT_TYPES", "IMAGE_TYPES", "APPLICATION_TYPES", "INHERIT_TYPES", "DEVICE_TYPES",
               "BCD_OBJECTS", "OSLOADER_ELEMENTS", "BCD_TEMPLATE", "BCD"});
}

}  // namespace zorv::python
