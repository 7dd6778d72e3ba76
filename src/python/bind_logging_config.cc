// Logging configuration, handlers, streams and observers for scripts.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/logging/log_exception.h"
#include "foundation/logging/logging_config.h"
#include "foundation/logging/observable_handler.h"
#include "foundation/logging/styled_console.h"
#include "python/bind_logging_support.h"

namespace zorv::python {

namespace {

using namespace zorv::logging;

// A script's file object as a console stream. Writes take the interpreter
// lock and serialise on it, so the handler holds no lock of its own then.
class PyStream : public LogStream {
 public:
  explicit PyStream(py::object file) : file_(std::move(file)) {}
  ~PyStream() override {
    if (!Py_IsInitialized()) {
      file_.release();
      return;
    }
    py::gil_scoped_acquire gil;
    file_ = py::object();
  }
  void write(std::string_view text) override {
    py::gil_scoped_acquire gil;
    try {
      file_.attr("write")(py::str(text.data(), text.size()));
      if (py::hasattr(file_, "flush")) file_.attr("flush")();
    } catch (py::error_already_set& e) {
      throw DescribedFailure(
          FailureInfo{py::str(e.type().attr("__name__")), py::str(e.value()), "", 0, "", ""});
    }
  }
  std::optional<bool> is_terminal() const override {
    py::gil_scoped_acquire gil;
    try {
      if (py::hasattr(file_, "isatty")) return file_.attr("isatty")().cast<bool>();
    } catch (py::error_already_set&) {
    }
    return std::nullopt;
  }
  bool same_as(const LogStream& other) const override {
    auto* py_other = dynamic_cast<const PyStream*>(&other);
    return py_other && py_other->file_.is(file_);
  }
  bool self_serialising() const override { return true; }
  std::string describe() const override {
    py::gil_scoped_acquire gil;
    return py::repr(file_).cast<std::string>();
  }

 private:
  py::object file_;
};

std::shared_ptr<LogStream> to_stream(const py::object& file) {
  if (file.is_none()) return standard_error_stream();
  if (py::isinstance<StyledConsole>(file)) return file.cast<std::shared_ptr<StyledConsole>>();
  return std::make_shared<PyStream>(file);
}

// A script object with messageChanged(subject, message).
class PyObserver : public LogObserver {
 public:
  explicit PyObserver(py::object target) : target_(std::move(target)) {}
  ~PyObserver() override {
    if (!Py_IsInitialized()) {
      target_.release();
      return;
    }
    py::gil_scoped_acquire gil;
    target_ = py::object();
  }
  void messageChanged(ObservableHandler& subject, const std::string& message) override {
    py::gil_scoped_acquire gil;
    try {
      target_.attr("messageChanged")(py::cast(observable_handler_ptr()), message);
    } catch (py::error_already_set& e) {
      py::object lines = py::module_::import("traceback").attr("format_tb")(e.trace());
      throw DescribedFailure(FailureInfo{py::str(e.type().attr("__name__")), py::str(e.value()),
                                         py::str("").attr("join")(lines).cast<std::string>(), 0, "",
                                         ""});
    }
  }
  const void* identity() const override { return target_.ptr(); }

 private:
  py::object target_;
};

std::vector<std::pair<py::handle, HandlerKind>>& handler_types() {
  static std::vector<std::pair<py::handle, HandlerKind>> types;
  return types;
}

std::vector<HandlerKind> kinds_of(const py::object& handler_type) {
  std::vector<HandlerKind> kinds;
  if (handler_type.is_none()) return kinds;
  py::tuple types = py::isinstance<py::tuple>(handler_type) ? handler_type.cast<py::tuple>()
                                                            : py::make_tuple(handler_type);
  for (py::handle t : types)
    for (const auto& [type, kind] : handler_types())
      if (type.is(t)) kinds.push_back(kind);
  if (kinds.empty()) kinds.push_back(HandlerKind::Other);  // a type no handler has
  return kinds;
}

std::optional<int> optional_level(const py::object& level) {
  if (level.is_none()) return std::nullopt;
  return level.cast<int>();
}

LoggingConfig config_from(const py::kwargs& kw) {
  static const char* const kKnown[] = {"stderr_level",
                                       "stderr_format",
                                       "log_file",
                                       "file_level",
                                       "file_format",
                                       "file_rotate_max_bytes",
                                       "file_rotate_backup_count",
                                       "remove_handlers",
                                       "stderr_file",
                                       "logger_levels"};
  for (auto item : kw) {
    std::string key = py::str(item.first);
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
      throw TypeError("logging_config() got an unexpected keyword argument '" + key + "'");
  }
  auto get = [&](const char* key) -> py::object {
    if (kw.contains(key)) return kw[key];
    return py::none();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    py::object v = get(key);
    if (v.is_none()) return std::nullopt;
    return py::str(v).cast<std::string>();
  };
  LoggingConfig c;
  c.stderr_level = optional_level(get("stderr_level"));
  c.file_level = optional_level(get("file_level"));
  c.stderr_format = text("stderr_format");
  c.file_format = text("file_format");
  c.log_file = text("log_file");
  if (!get("file_rotate_max_bytes").is_none())
    c.file_rotate_max_bytes = get("file_rotate_max_bytes").cast<int64_t>();
  if (!get("file_rotate_backup_count").is_none())
    c.file_rotate_backup_count = get("file_rotate_backup_count").cast<int>();
  c.remove_handlers = py::bool_(get("remove_handlers"));
  if (!get("stderr_file").is_none()) c.stderr_file = to_stream(get("stderr_file"));
  if (!get("logger_levels").is_none()) {
    c.logger_levels.emplace();
    for (auto item : get("logger_levels").cast<py::dict>())
      c.logger_levels->emplace_back(
          py::str(item.first).cast<std::string>(),
          optional_level(py::reinterpret_borrow<py::object>(item.second)));
  }
  return c;
}

FailureInfo failure_from(const py::object& exc) {
  FailureInfo info;
  info.kind = py::str(py::type::of(exc).attr("__name__"));
  info.message = py::str(exc);
  py::object tb = exc.attr("__traceback__");
  if (!tb.is_none()) {
    py::object lines = py::module_::import("traceback").attr("format_tb")(tb);
    info.trace = py::str("").attr("join")(lines).cast<std::string>();
  }
  if (py::isinstance(exc, py::module_::import("builtins").attr("OSError"))) {
    if (!exc.attr("errno").is_none()) info.error_number = exc.attr("errno").cast<int>();
    if (!exc.attr("filename").is_none()) info.filename = py::str(exc.attr("filename"));
  }
  return info;
}

}  // namespace

void bind_logging_config(py::module_& m) {
  py::class_<Handler, std::shared_ptr<Handler>>(m, "Handler")
      .def_property("name", &Handler::name, &Handler::set_name)
      .def_property("level", &Handler::level, &Handler::set_level)
      .def("setLevel", &Handler::set_level)
      .def_property_readonly("formatter",
                             [](const Handler& h) {
                               auto f = h.formatter();
                               return f ? py::object(py::str(f->describe()))
                                        : py::object(py::none());
                             })
      .def("__repr__", &Handler::describe);
  auto& types = handler_types();
  types.emplace_back(
      py::class_<StreamHandler, Handler, std::shared_ptr<StreamHandler>>(m, "StreamHandler"),
      HandlerKind::Stream);
  types.emplace_back(
      py::class_<FileHandler, Handler, std::shared_ptr<FileHandler>>(m, "FileHandler")
          .def_property_readonly("baseFilename", &FileHandler::path),
      HandlerKind::File);
  types.emplace_back(
      py::class_<RotatingFileHandler, FileHandler, std::shared_ptr<RotatingFileHandler>>(
          m, "RotatingFileHandler")
          .def_property_readonly("maxBytes", &RotatingFileHandler::max_bytes)
          .def_property_readonly("backupCount", &RotatingFileHandler::backup_count),
      HandlerKind::RotatingFile);
  types.emplace_back(py::class_<RichConsoleHandler, Handler, std::shared_ptr<RichConsoleHandler>>(
                         m, "RichConsoleHandler"),
                     HandlerKind::RichConsole);
  types.emplace_back(
      py::class_<NullHandler, Handler, std::shared_ptr<NullHandler>>(m, "NullHandler"),
      HandlerKind::Null);
  auto observable = py::class_<ObservableHandler, Handler, std::shared_ptr<ObservableHandler>>(
      m, "ObservableHandler");
  types.emplace_back(observable, HandlerKind::Observable);
  for (const char* name : {"attach_observer", "attachObserver"})
    observable.def(name, [](ObservableHandler& h, py::object observer) {
      h.attach_observer(std::make_shared<PyObserver>(std::move(observer)));
    });
  for (const char* name : {"detach_observer", "detachObserver"})
    observable.def(name, [](ObservableHandler& h, py::object observer) {
      h.detach_observer(PyObserver(std::move(observer)));
    });
  observable.def_property_readonly("observers",
                                   [](const ObservableHandler& h) { return h.observers().size(); });
  m.attr("observable_handler") = py::cast(observable_handler_ptr());

  py::class_<LogStream, std::shared_ptr<LogStream>>(m, "_LogStream");
  py::class_<StyledConsole, LogStream, std::shared_ptr<StyledConsole>>(m, "StyledConsole")
      .def(py::init([](py::object file, py::object color) {
             auto target = to_stream(file);
             bool colors =
                 color.is_none() ? target->is_terminal().value_or(false) : color.cast<bool>();
             return std::make_shared<StyledConsole>(target, colors);
           }),
           py::arg("file") = py::none(), py::arg("color") = py::none())
      .def("print", &StyledConsole::print);
  m.def("escape_markup", &escape_markup);

  // Configuration calls run without the interpreter lock: they take the
  // facility's locks, and a stream of a script may need the lock meanwhile.
  m.def("logging_config", [](py::kwargs kw) {
    LoggingConfig config = config_from(kw);
    py::gil_scoped_release release;
    logging_config(config);
  });
  m.def(
      "init_logging",
      [](py::object stderr_level, std::optional<std::string> stderr_format,
         std::optional<std::string> log_file, py::object file_level,
         std::optional<std::string> file_format) {
        auto stderr_value = optional_level(stderr_level);
        auto file_value = optional_level(file_level);
        py::gil_scoped_release release;
        init_logging(stderr_value, stderr_format, log_file, file_value, file_format);
      },
      py::arg("stderr_level") = py::none(), py::arg("stderr_format") = py::none(),
      py::arg("log_file") = py::none(), py::arg("file_level") = py::none(),
      py::arg("file_format") = py::none());
  // The scope of use_logging_config; close() restores what changed.
  struct ScriptLoggingScope {
    std::unique_ptr<UseLoggingConfig> scope;
  };
  py::class_<ScriptLoggingScope>(m, "_UseLoggingConfig")
      .def(py::init([](py::kwargs kw) {
        LoggingConfig config = config_from(kw);
        py::gil_scoped_release release;
        return ScriptLoggingScope{std::make_unique<UseLoggingConfig>(config)};
      }))
      .def("close", [](ScriptLoggingScope& s) {
        py::gil_scoped_release release;
        s.scope.reset();
      });
  m.def(
      "set_format",
      [](std::string file_format, std::string stderr_format, std::string datefmt,
         std::optional<std::map<std::string, std::string>> log_colors) {
        py::gil_scoped_release release;
        set_format(file_format, stderr_format, datefmt,
                   log_colors.value_or(std::map<std::string, std::string>{}));
      },
      py::arg("file_format") = std::string(DEFAULT_FORMAT),
      py::arg("stderr_format") = std::string(DEFAULT_COLORED_FORMAT),
      py::arg("datefmt") = std::string(DATETIME_FORMAT), py::arg("log_colors") = py::none());
  m.def("add_context_filter_to_logger", [](Logger& l) { add_context_filter_to_logger(l); });
  m.def("add_context_filter_to_loggers", &add_context_filter_to_loggers);
  m.def("get_all_loggers", &get_all_loggers, py::return_value_policy::reference);
  m.def(
      "get_all_handlers",
      [](py::object handler_type, std::optional<std::string> handler_name) {
        return get_all_handlers(kinds_of(handler_type), handler_name);
      },
      py::arg("handler_type") = py::none(), py::arg("handler_name") = py::none());
  m.def(
      "remove_all_handlers",
      [](py::object handler_type, std::optional<std::string> handler_name) {
        auto kinds = kinds_of(handler_type);
        py::gil_scoped_release release;
        remove_all_handlers(kinds, handler_name);
      },
      py::arg("handler_type") = py::none(), py::arg("handler_name") = py::none());
  m.def(
      "get_logger_levels",
      [](bool zorv_level) {
        py::dict d;
        for (const auto& [name, level] : get_logger_levels(zorv_level)) d[py::str(name)] = level;
        return d;
      },
      py::arg("zorv_level") = true);
  m.def("print_logger_info", &print_logger_info, py::call_guard<py::gil_scoped_release>());
  m.def("reset_logging", &reset_logging, py::call_guard<py::gil_scoped_release>());
  m.def(
      "handle_log_exception",
      [](py::object exc, py::object record, bool to_stderr, bool temp_file, bool log) {
        FailureInfo info;
        try {
          info = failure_from(exc);
          if (!record.is_none())
            info.record_text =
                py::str(py::hasattr(record, "__dict__") ? record.attr("__dict__") : record);
        } catch (...) {
          return;  // never fails
        }
        py::gil_scoped_release release;
        handle_log_exception(info, nullptr, to_stderr, temp_file, log);
      },
      py::arg("exc"), py::arg("record") = py::none(), py::arg("stderr") = true,
      py::arg("temp_file") = false, py::arg("log") = false);
}

}  // namespace zorv::python
