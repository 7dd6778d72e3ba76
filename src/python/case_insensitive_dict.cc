#include "python/case_insensitive_dict.h"

#include "python/py_ref.h"

namespace zorv::python {
py::object case_insensitive_dict_class(py::module_& m) {
  static py::object* cls = nullptr;  // kept for the interpreter's life
  if (cls == nullptr)
    cls = new py::object(
        run_in_namespace(m, "zorv/_case_insensitive_dict.py")["CaseInsensitiveDict"]);
  return *cls;
}

}  // namespace zorv::python
