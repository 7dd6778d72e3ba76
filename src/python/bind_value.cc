// Internal helpers that expose the dynamic value's own text forms and
// comparisons, so tests can hold them against the interpreter's.
#include <pybind11/stl.h>

#include <algorithm>
#include <vector>

#include "foundation/value.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

void init_area_value(py::module_& m) {
  py::module_ internal = m.def_submodule("_value", "Dynamic value internals (for tests)");
  internal.def("roundtrip", [](const Value& v) { return v; });
  internal.def("str", [](const Value& v) { return v.str(); });
  internal.def("repr", [](const Value& v) { return v.repr(); });
  internal.def("eq", [](const Value& a, const Value& b) { return a == b; });
  internal.def("lt", [](const Value& a, const Value& b) { return a.less(b); });
  internal.def("sorted", [](std::vector<Value> items) {
    std::sort(items.begin(), items.end(), Value::sort_less);
    return Value(std::move(items));
  });
  internal.def("length", [](const Value& v) { return v.size(); });
  internal.def("substr", [](const std::string& s, size_t start, size_t count) {
    return utf8_substr(s, start, count);
  });
}

}  // namespace zorv::python
