// Log context, context filter and secret filter for scripts, and the parts
// written in Python: the scopes and the bridge that hands records of Python's
// own logging module (used by scripts and outside libraries) to the facility.
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/text/percent.h"
#include "python/bind_logging_support.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using namespace zorv::logging;

constexpr const char* kLoggingGlue = R"PY(
import contextlib as _contextlib
import contextvars as _contextvars
import logging as _logging
import traceback as _traceback
import warnings as _warnings


# Per task of an event loop (and per thread): the context a script set, as
# seen by that script's log calls. The thread's own context is set as well,
# so library code called inside the scope logs with it too.
_log_context_var = _contextvars.ContextVar("zorv_log_context", default=None)


def set_context(new_context):
    native = _set_native_context(new_context)
    if native is None:
        return None
    return (_log_context_var.set(_current_native_context()), native)


def _reset_context(token):
    var_token, native = token
    try:
        _log_context_var.reset(var_token)
    except ValueError:  # reset in another context: the thread's part still unwinds
        pass
    _reset_native_context(native)


@_contextlib.contextmanager
def log_context(new_context):
    token = set_context(new_context)
    try:
        yield
    finally:
        if token is not None:
            _reset_context(token)


@_contextlib.contextmanager
def use_logging_config(stderr_level=None, stderr_format=None, stderr_file=None,
                       log_file=None, file_level=None, file_format=None):
    scope = _UseLoggingConfig(
        stderr_level=stderr_level, stderr_format=stderr_format, stderr_file=stderr_file,
        log_file=log_file, file_level=file_level, file_format=file_format)
    try:
        yield
    finally:
        scope.close()


# Python's levels (10 to 50) on the record scale of this system.
_PYTHON_LEVELS = ((50, CRITICAL), (40, ERROR), (30, WARNING), (20, INFO), (10, DEBUG))


def python_level_to_level(levelno):
    for python_level, level in _PYTHON_LEVELS:
        if levelno >= python_level:
            return level
    return TRACE


class ZorvLogHandler(_logging.Handler):
    """Hands every record of Python's logging module to the zorv logging
    facility, with the level mapped and the caller's file and line."""

    def emit(self, record):
        try:
            trace = ""
            if record.exc_info:
                trace = "".join(_traceback.format_exception(*record.exc_info))
            elif record.exc_text:
                trace = record.exc_text
            if record.stack_info:
                trace += record.stack_info
            _bridge_emit(record.name, python_level_to_level(record.levelno), record.getMessage(),
                         record.pathname or "", record.lineno or 0, record.funcName or "", trace)
        except Exception:
            self.handleError(record)


def install_logging_bridge():
    root = _logging.getLogger()
    if not any(isinstance(h, ZorvLogHandler) for h in root.handlers):
        root.addHandler(ZorvLogHandler())
    # The facility's own levels decide; Python's root lets everything through.
    root.setLevel(_logging.NOTSET)


def init_warnings_capture(traceback_log_level=INFO):
    def _show_warning(message, category, filename, lineno, file=None, line=None):
        # Shown at the place the warning names.
        _bridge_emit("root", WARNING, "Warning '%s' in file '%s', line %s" % (message, filename, lineno),
                     filename, lineno or 0, "", "")
        for entry in _traceback.format_stack()[:-1]:
            if entry.lstrip().startswith('File "%s"' % _warnings.__file__):
                continue
            for text in entry.rstrip("\n").split("\n"):
                _bridge_emit("root", traceback_log_level, text, filename, lineno or 0, "", "")

    _warnings.showwarning = _show_warning


def _one_instance(cls, instance):
    # Constructing one of the process-wide objects gives the one instance.
    cls.__new__ = staticmethod(lambda klass, *args, **kwargs: instance)
    cls.__init__ = lambda self, *args, **kwargs: None


_one_instance(SecretFilter, secret_filter)
_one_instance(ContextFilter, context_filter)
_one_instance(ObservableHandler, observable_handler)

install_logging_bridge()
init_warnings_capture()
)PY";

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

  py::module_ builtins = py::module_::import("builtins");
  py::object code = builtins.attr("compile")(kLoggingGlue, "zorv/logging_glue.py", "exec");
  builtins.attr("exec")(code, m.attr("__dict__"));
  context_var() = m.attr("_log_context_var").ptr();
  Py_INCREF(context_var());
}

}  // namespace zorv::python
