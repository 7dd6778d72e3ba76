// Log context, context filter and secret filter for scripts, and the parts
// written in Python: the scopes and the bridge that hands records of Python's
// own logging module (used by scripts and outside libraries) to the facility.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/text/percent.h"
#include "python/bind_logging_support.h"
#include "python/python_sources.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using namespace zorv::logging;

struct ContextHandle {
  ContextPtr context;
};

PyObject*& context_var() {
  static PyObject* var = nullptr;
  return var;
}

// A context map from a script: values that are no plain values become text.
Value context_value(const py::object& obj) {
  if (!py::isinstance<py::dict>(obj)) return Value();
  Map map;
  for (auto item : obj.cast<py::dict>()) {
    py::object v = py::reinterpret_borrow<py::object>(item.second);
    Value value;
    try {
      value = to_value(v);
    } catch (const Exception&) {
      value = Value(py::str(v).cast<std::string>());
    }
    map.set(py::str(item.first).cast<std::string>(), std::move(value));
  }
  return Value(std::move(map));
}

py::dict filter_dict_of(const ContextFilter& f) {
  py::dict d;
  for (const auto& [key, values] : f.filter_dict()) {
    py::list list;
    for (const auto& v : values) list.append(from_value(v));
    d[py::str(key)] = list;
  }
  return d;
}

std::vector<std::string> texts(const py::args& args) {
  std::vector<std::string> out;
  for (py::handle a : args)
    if (!a.is_none()) out.push_back(py::str(a).cast<std::string>());
  return out;
}

}  // namespace

ContextPtr script_context() {
  if (!context_var()) return nullptr;
  py::object value = py::reinterpret_borrow<py::object>(context_var()).attr("get")();
  if (value.is_none()) return nullptr;
  return value.cast<const ContextHandle&>().context;
}

void bind_logging_context(py::module_& m) {
  py::class_<ContextToken>(m, "_ContextToken");
  py::class_<ContextHandle>(m, "_ContextHandle");
  m.def("_set_native_context", [](py::object new_context) -> py::object {
    auto token = set_context(context_value(new_context));
    return token ? py::cast(*token) : py::none();
  });
  m.def("_current_native_context", [] { return ContextHandle{current_context()}; });
  m.def("_reset_native_context", [](const ContextToken& token) { reset_context(token); });

  py::class_<ContextFilter, std::unique_ptr<ContextFilter, py::nodelete>>(m, "ContextFilter")
      .def(
          "set_filter", [](ContextFilter& f, py::object d) { f.set_filter(to_value(d)); },
          py::arg("filter_dict") = py::none())
      .def_property_readonly("filter_dict", &filter_dict_of)
      .def("get_context", [](const ContextFilter& f) { return from_value(f.get_context()); })
      .def("__repr__", &ContextFilter::describe);
  // Held (never deleted) rather than referenced, so the one-instance constructor works.
  m.attr("context_filter") =
      py::cast(std::unique_ptr<ContextFilter, py::nodelete>(&context_filter()));
  m.def(
      "set_filter", [](py::object d) { set_filter(to_value(d)); },
      py::arg("filter_dict") = py::none());
  m.def(
      "set_filter_from_string", [](py::object s) { set_filter_from_string(to_value(s)); },
      py::arg("filter_string") = py::none());

  py::class_<SecretFilter, std::unique_ptr<SecretFilter, py::nodelete>>(m, "SecretFilter")
      .def("add_secrets", [](SecretFilter& f, py::args a) { f.add_secrets(texts(a)); })
      .def("remove_secrets", [](SecretFilter& f, py::args a) { f.remove_secrets(texts(a)); })
      .def("clear_secrets", &SecretFilter::clear_secrets)
      .def("set_min_length", &SecretFilter::set_min_length)
      .def_property_readonly("secrets",
                             [](const SecretFilter& f) {
                               py::set s;
                               for (const auto& secret : f.secrets()) s.add(py::str(secret));
                               return s;
                             })
      .def("mask", &SecretFilter::masked);
  m.attr("secret_filter") = py::cast(std::unique_ptr<SecretFilter, py::nodelete>(&secret_filter()));
  m.def("percent_encode", [](std::string_view text) { return zorv::percent_encode(text, "/"); });

  exec_source("zorv/_logging_context.py", m.attr("__dict__"));
  context_var() = m.attr("_log_context_var").ptr();
  Py_INCREF(context_var());
}

}  // namespace zorv::python
