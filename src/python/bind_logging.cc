// The logging facility for scripts: loggers, levels and tables, configuration,
// context, secrets and observers. Log calls release the interpreter lock while
// the line is written, so handlers that call back into scripts (streams,
// observers) can take it on any thread.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/log_context.h"
#include "foundation/logging/log_exception.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/observable_handler.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/logging/styled_console.h"
#include "python/bind_logging_support.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using namespace zorv::logging;

// The file, line and function of the script statement `stacklevel` frames out.
CallSite python_call_site(int stacklevel) {
  CallSite site;
  PyFrameObject* frame = PyEval_GetFrame();
  Py_XINCREF(frame);
  for (int i = 1; frame && i < stacklevel; ++i) {
    PyFrameObject* back = PyFrame_GetBack(frame);
    Py_DECREF(frame);
    frame = back;
  }
  if (!frame) return site;
  PyCodeObject* code = PyFrame_GetCode(frame);
  site.pathname = py::str(code->co_filename).cast<std::string>();
  site.func_name = py::str(code->co_name).cast<std::string>();
  site.lineno = PyFrame_GetLineNumber(frame);
  Py_DECREF(code);
  Py_DECREF(frame);
  return site;
}

// msg % args as the logging module does it (a lone non-empty mapping is the mapping).
std::string fill_message(const py::object& msg, const py::tuple& args) {
  py::str text(msg);
  if (args.empty()) return text;
  py::object values = args;
  // Kept for the life of the process (never released at exit).
  static py::handle mapping =
      py::object(py::module_::import("collections.abc").attr("Mapping")).release();
  if (args.size() == 1 && py::isinstance(args[0], mapping) && py::len(args[0]) > 0)
    values = args[0];
  return py::str(text.attr("__mod__")(values));
}

std::string exception_trace(const py::object& exc_info) {
  if (exc_info.is_none() || (py::isinstance<py::bool_>(exc_info) && !exc_info.cast<bool>()))
    return {};
  py::module_ traceback = py::module_::import("traceback");
  py::object lines;
  if (PyExceptionInstance_Check(exc_info.ptr())) {
    lines = traceback.attr("format_exception")(exc_info);
  } else if (py::isinstance<py::tuple>(exc_info)) {
    lines = traceback.attr("format_exception")(*exc_info);
  } else {
    py::object current = py::module_::import("sys").attr("exc_info")();
    if (current.cast<py::tuple>()[0].is_none()) return {};
    lines = traceback.attr("format_exception")(*current);
  }
  return py::str("").attr("join")(lines).cast<std::string>();
}

void log_from_python(const Logger& logger, int level, const py::object& msg, const py::tuple& args,
                     const py::kwargs& kwargs) {
  if (!logger.is_enabled_for(level)) return;
  int stacklevel = kwargs.contains("stacklevel") ? kwargs["stacklevel"].cast<int>() : 1;
  CallSite site = python_call_site(stacklevel);
  std::string text = fill_message(msg, args);
  std::string trace = kwargs.contains("exc_info") ? exception_trace(kwargs["exc_info"]) : "";
  ContextPtr context = script_context();
  py::gil_scoped_release release;
  std::optional<ScopedContext> scope;
  if (context) scope.emplace(std::move(context));
  logger.log_at(level, text, site, trace);
}

template <typename K, typename V, size_t N>
py::dict table_dict(const std::array<std::pair<K, V>, N>& table) {
  py::dict d;
  for (const auto& [k, v] : table) d[py::cast(k)] = py::cast(v);
  return d;
}

}  // namespace

void init_area_logging(py::module_& m) {
  constexpr std::pair<const char*, int> kLevels[] = {
      {"LOG_SECRET", LOG_SECRET},
      {"LOG_CONFIDENTIAL", LOG_CONFIDENTIAL},
      {"LOG_TRACE", LOG_TRACE},
      {"LOG_DEBUG2", LOG_DEBUG2},
      {"LOG_DEBUG", LOG_DEBUG},
      {"LOG_INFO", LOG_INFO},
      {"LOG_NOTICE", LOG_NOTICE},
      {"LOG_WARNING", LOG_WARNING},
      {"LOG_WARN", LOG_WARN},
      {"LOG_ERROR", LOG_ERROR},
      {"LOG_CRITICAL", LOG_CRITICAL},
      {"LOG_ESSENTIAL", LOG_ESSENTIAL},
      {"LOG_DEVEL", LOG_DEVEL},
      {"LOG_COMMENT", LOG_COMMENT},
      {"LOG_NONE", LOG_NONE},
      {"LOG_NOTSET", LOG_NOTSET},
      {"SECRET", SECRET},
      {"CONFIDENTIAL", CONFIDENTIAL},
      {"TRACE", TRACE},
      {"DEBUG2", DEBUG2},
      {"DEBUG", DEBUG},
      {"INFO", INFO},
      {"NOTICE", NOTICE},
      {"WARNING", WARNING},
      {"WARN", WARN},
      {"ERROR", ERROR},
      {"CRITICAL", CRITICAL},
      {"ESSENTIAL", ESSENTIAL},
      {"DEVEL", DEVEL},
      {"COMMENT", COMMENT},
      {"NONE", NONE},
      {"NOTSET", NOTSET},
  };
  for (const auto& [name, value] : kLevels) m.attr(name) = value;
  m.attr("LEVEL_TO_NAME") = table_dict(LEVEL_TO_NAME);
  m.attr("NAME_TO_LEVEL") = table_dict(NAME_TO_LEVEL);
  m.attr("LEVEL_TO_ZORV_LEVEL") = table_dict(LEVEL_TO_ZORV_LEVEL);
  m.attr("ZORV_LEVEL_TO_LEVEL") = table_dict(ZORV_LEVEL_TO_LEVEL);
  m.attr("LOG_COLORS") = table_dict(LOG_COLORS);
  m.attr("SECRET_REPLACEMENT_STRING") = std::string(SECRET_REPLACEMENT_STRING);
  m.attr("DEFAULT_FORMAT") = std::string(DEFAULT_FORMAT);
  m.attr("DEFAULT_COLORED_FORMAT") = std::string(DEFAULT_COLORED_FORMAT);
  m.attr("DATETIME_FORMAT") = std::string(DATETIME_FORMAT);

  py::class_<Logger, std::unique_ptr<Logger, py::nodelete>> logger(m, "ZORVLogger");
  logger.def_property_readonly("name", &Logger::name)
      .def_property("level", &Logger::level, &Logger::set_level)
      .def("setLevel", [](Logger& l, int level) { l.set_level(level); })
      .def("getEffectiveLevel", &Logger::effective_level)
      .def("isEnabledFor", &Logger::is_enabled_for)
      .def("is_enabled_for", &Logger::is_enabled_for)
      .def_property("context_name", &Logger::context_name,
                    [](const Logger& l, std::string name) { l.set_context_name(std::move(name)); })
      .def_property("propagate", &Logger::propagate, &Logger::set_propagate)
      .def("log", [](const Logger& l, int level, py::object msg, py::args args,
                     py::kwargs kwargs) { log_from_python(l, level, msg, args, kwargs); })
      .def(
          "findCaller",
          [](const Logger&, bool, int stacklevel) {
            CallSite site = python_call_site(stacklevel);
            if (site.pathname.empty()) throw ValueError("Failed to find caller");
            return py::make_tuple(site.pathname, site.lineno, site.func_name, py::none());
          },
          py::arg("stack_info") = false, py::arg("stacklevel") = 1)
      .def("__repr__", [](const Logger& l) {
        return "<ZORVLogger " + l.name() + " (" + level_name(l.effective_level()) + ")>";
      });
  constexpr std::pair<const char*, int> kMethods[] = {
      {"secret", SECRET},     {"confidential", SECRET}, {"trace", TRACE},
      {"debug2", TRACE},      {"debug", DEBUG},         {"info", INFO},
      {"notice", NOTICE},     {"warning", WARNING},     {"warn", WARNING},
      {"error", ERROR},       {"critical", CRITICAL},   {"essential", ESSENTIAL},
      {"comment", ESSENTIAL}, {"devel", ESSENTIAL},
  };
  for (const auto& [name, level] : kMethods)
    logger.def(name,
               [level = level](const Logger& l, py::object msg, py::args args, py::kwargs kwargs) {
                 log_from_python(l, level, msg, args, kwargs);
               });
  logger.def("exception", [](const Logger& l, py::object msg, py::args args, py::kwargs kwargs) {
    if (!kwargs.contains("exc_info")) kwargs["exc_info"] = true;
    log_from_python(l, ERROR, msg, args, kwargs);
  });

  m.def(
      "get_logger",
      [](std::optional<std::string> name) -> Logger& { return get_logger(name.value_or("")); },
      py::arg("name") = py::none(), py::return_value_policy::reference);
  m.attr("logger") = py::cast(get_logger(), py::return_value_policy::reference);
  // Records of Python's own logging module (see the bridge handler).
  m.def("_bridge_emit",
        [](const std::string& name, int level, const std::string& message, std::string pathname,
           int lineno, std::string func_name, const std::string& trace) {
          CallSite site{std::move(pathname), lineno, std::move(func_name)};
          ContextPtr context = script_context();
          py::gil_scoped_release release;
          std::optional<ScopedContext> scope;
          if (context) scope.emplace(std::move(context));
          const Logger& logger = get_logger(name);
          if (logger.is_enabled_for(level)) logger.log_at(level, message, site, trace);
        });

  bind_logging_config(m);
  bind_logging_context(m);
}

}  // namespace zorv::python
