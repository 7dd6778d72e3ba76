// The format classes built on the text-file family, for scripts.
#include "python/bind_formats.h"

namespace zorv::python {

void bind_format_classes(py::module_& m) {}

}  // namespace zorv::python
