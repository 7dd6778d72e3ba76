// The platform-neutral names of the macOS variant in the scripting package:
// the hardware-tree helpers and the parsers of system_profiler, sysctl and
// ioreg output. (The Windows variants have no interpreter to load them here.)
#include <pybind11/stl.h>

#include "python/module.h"
#include "python/value_cast.h"
#include "system/mac/mac.h"

namespace zorv::python {

void init_area_platform_variants(py::module_& m) {
  // Changes `mydict` in place, as the scripting interface's own would.
  m.def(
      "set_tree_value",
      [](py::dict mydict, const std::vector<std::string>& key_list, const std::string& last_key,
         py::object value) {
        Value tree = to_value(mydict);
        system::mac::set_tree_value(tree, key_list, last_key, to_value(value));
        mydict.clear();
        mydict.attr("update")(from_value(tree));
      },
      py::arg("mydict"), py::arg("key_list"), py::arg("last_key"), py::arg("value"));
  m.def("get_tree_value", &system::mac::get_tree_value, py::arg("mydict"), py::arg("key_string"));
  m.def("parse_profiler_output", &system::mac::parse_profiler_output, py::arg("lines"));
  m.def("parse_sysctl_output", &system::mac::parse_sysctl_output, py::arg("lines"));
  m.def("parse_ioreg_output", &system::mac::parse_ioreg_output, py::arg("lines"));
}

}  // namespace zorv::python
