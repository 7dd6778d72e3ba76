# The logging context, warnings capture and script-facing logging helpers; runs in
# the zorv module's own namespace.
# Run by src/python/bind_logging_context.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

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
