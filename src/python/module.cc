#include "python/module.h"

#include <algorithm>
#include <string>
#include <vector>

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
  m.attr("__version__") = "4.3.14.1";
  for (const auto& e : entries) e.bind(m);
}

}  // namespace zorv::python
