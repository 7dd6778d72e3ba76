// Pieces of the logging bindings (bind_logging*.cc), called in this order
// from the "logging" bindings.
#pragma once

#include <pybind11/pybind11.h>

#include "foundation/logging/log_context.h"

namespace zorv::python {

namespace py = pybind11;

// Handlers, streams, observers and the configuration calls.
void bind_logging_config(py::module_& m);
// Context, context filter, secret filter and the Python-side helpers
// (log_context, use_logging_config, the bridge from Python's logging).
void bind_logging_context(py::module_& m);

// The log context set by the calling script's current task or context
// (a contextvars variable), or nullptr when it set none. Needs the GIL.
logging::ContextPtr script_context();

}  // namespace zorv::python
