// Message-bus records between C++ and scripts: a C++ record becomes an
// instance of the Python record class of its kind, and back. GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "service/bus/message.h"

namespace zorv::python {

pybind11::object wrap_message(const service::bus::Message& message);
// Throws TypeError when `obj` is no record.
service::bus::Message unwrap_message(pybind11::handle obj);

}  // namespace zorv::python
