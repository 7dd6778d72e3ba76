// Shared by the Windows binding areas: each area's names live in a submodule
// named after its logger (zorv.efi, zorv.storage, zorv.bcd, ...) and, where
// no other area uses the name, flat in zorv as well.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "foundation/errors.h"
#include "windows/inf/inf_model.h"

namespace zorv::python {

namespace py = pybind11;

// The submodule `name` of `m` (made and registered as importable when new;
// an area binding into the same submodule later gets the same object).
inline py::module_ windows_submodule(py::module_& m, const char* name, const char* doc) {
  if (py::hasattr(m, name) && py::isinstance<py::module_>(m.attr(name)))
    return m.attr(name).cast<py::module_>();
  py::module_ sub = m.def_submodule(name, doc);
  py::module_::import("sys").attr(
      "modules")[py::str(m.attr("__name__")) + py::str(".") + py::str(name)] = sub;
  return sub;
}

// Binds `names` of `sub` flat in `m` too.
inline void export_flat(py::module_& m, py::module_& sub,
                        std::initializer_list<const char*> names) {
  for (const char* name : names) m.attr(name) = sub.attr(name);
}

// A path argument: text, or anything os.fspath accepts.
inline std::string path_text(py::handle obj) {
  py::object p = py::module_::import("os").attr("fspath")(obj);
  if (py::isinstance<py::bytes>(p)) return p.cast<std::string>();
  return p.cast<std::string>();
}

// The enumeration `name` as a Python IntEnum of `members` in `module`.
inline py::object int_enum(py::module_& module, const char* name,
                           std::initializer_list<std::pair<const char*, long long>> members) {
  py::list items;
  for (const auto& [key, value] : members) items.append(py::make_tuple(key, value));
  py::object cls = py::module_::import("enum").attr("IntEnum")(name, items);
  cls.attr("__module__") = module.attr("__name__");
  module.attr(name) = cls;
  return cls;
}

// An INF architecture argument: an Architecture member or its text.
inline windows::InfArchitecture inf_architecture_arg(py::handle obj) {
  if (py::hasattr(obj, "value") && !py::isinstance<py::str>(obj))
    return windows::architecture_from_string(py::str(obj.attr("value")).cast<std::string>());
  if (py::isinstance<py::str>(obj))
    return windows::architecture_from_string(obj.cast<std::string>());
  throw TypeError("Not an architecture: " + py::repr(obj).cast<std::string>());
}

}  // namespace zorv::python
