#include "python/module.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bootapp/netboot/flow_constants.h"

namespace zorv::python {

namespace {

struct Entry {
  int layer;
  std::string name;
  BindFunction bind;
};

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

}  // namespace

Registrar::Registrar(int layer, const char* name, BindFunction bind) {
  registry().push_back({layer, name, bind});
}

void init_module(py::module_& m) {
  auto entries = registry();
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.layer != b.layer ? a.layer < b.layer : a.name < b.name;
  });
  m.doc() = "zorvmain library: object model, service client, system layer";
  m.attr("__version__") = std::string(bootapp::kProgramVersion);
  // Names a later area rebinds: two areas claiming one name is a mistake,
  // which tests look for through _binding_overrides().
  static std::vector<std::pair<std::string, std::string>> overrides;
  overrides.clear();
  for (const auto& e : entries) {
    py::dict before = py::reinterpret_steal<py::dict>(PyDict_Copy(m.attr("__dict__").ptr()));
    e.bind(m);
    py::dict after = m.attr("__dict__");
    for (auto item : before) {
      if (!after.contains(item.first)) continue;
      if (after[item.first].ptr() != item.second.ptr())
        overrides.emplace_back(py::str(item.first), e.name);
    }
  }
  m.def("_binding_overrides", [] { return overrides; });
}

}  // namespace zorv::python
