// Remote terminal sessions for scripts: start_pty, the Terminal class, the
// registry with its lock, and the dispatcher under both of its names. The
// sessions run on the library's threads; what scripts call on them is
// asynchronous: the blocking work runs on the event loop's workers, and an
// asynchronous send function is awaited on the loop the session lives on.
#include <pybind11/eval.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "python/bind_messagebus.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"
#include "service/terminal/terminal.h"

namespace zorv::python {

namespace {

namespace term = service::terminal;

constexpr const char* kTerminalModule = R"PY(
import atexit as _atexit
import collections.abc as _abc
import inspect as _inspect
import sys as _sys

# How long a session thread waits for an asynchronous send to complete.
_SEND_TIMEOUT = 60.0


async def _await(awaitable):
    return await awaitable


def _sender(send_message, loop):
    """The send function as the session threads call it: a plain callable is
    called; an awaitable it returns is awaited on `loop` and waited for, so
    that records leave in the order the session sends them."""
    def send(message):
        result = send_message(message)
        if not _inspect.isawaitable(result):
            return
        if loop is None or loop.is_closed():
            result.close() if _inspect.iscoroutine(result) else None
            raise RuntimeError("No event loop to await the send function on")
        if _running_loop() is loop:
            loop.create_task(_await(result))
            return
        import asyncio
        asyncio.run_coroutine_threadsafe(_await(result), loop).result(_SEND_TIMEOUT)
    return send


def _running_loop():
    # asyncio is imported on first use only (it is slow to import): without
    # it no event loop can be running.
    asyncio = _sys.modules.get("asyncio")
    if asyncio is None:
        return None
    try:
        return asyncio.get_running_loop()
    except RuntimeError:
        return None


async def _in_worker(function, *args):
    import asyncio
    return await asyncio.get_running_loop().run_in_executor(None, function, *args)


def start_pty(shell, rows=DEFAULT_ROWS, cols=DEFAULT_COLUMNS, cwd=None, env=None):
    """Starts `shell` on a new pseudo-terminal; returns (pid, read, write,
    set_size, stop)."""
    pty = _start_pty(shell, rows or 0, cols or 0, cwd, env)
    return pty.pid, pty.read, pty.write, pty.set_size, pty.stop


class Terminal:
    """One remote terminal session. Build it on the event loop that runs it;
    start, reuse, set_size, process_message and close are coroutines."""

    default_rows = 30
    default_cols = 120
    max_rows = 100
    max_cols = 300
    pty_reader_block_size = 16384
    idle_timeout = 28800
    fork_delay = 0.0

    def __init__(self, terminal_open_request, send_message, sender=CONNECTION_USER_CHANNEL,
                 back_channel=None, default_shell=None):
        self._session = _create_terminal(terminal_open_request,
                                         _sender(send_message, _running_loop()), sender,
                                         back_channel, default_shell)

    @classmethod
    def _of(cls, session):
        terminal = cls.__new__(cls)
        terminal._session = session
        return terminal

    @property
    def terminal_id(self):
        return self._session.terminal_id

    @property
    def rows(self):
        return self._session.rows

    @property
    def cols(self):
        return self._session.cols

    def get_cwd(self):
        return self._session.get_cwd()

    async def start(self):
        await _in_worker(self._session.start)

    async def reuse(self, terminal_open_request):
        await _in_worker(self._session.reuse, terminal_open_request)

    async def set_size(self, rows=None, cols=None):
        await _in_worker(self._session.set_size, rows, cols)

    async def process_message(self, message):
        await _in_worker(self._session.process_message, message)

    async def close(self, message=None, use_terminals_lock=True):
        await _in_worker(self._session.close, message, use_terminals_lock)

    def __eq__(self, other):
        return isinstance(other, Terminal) and self._session.same(other._session)

    def __hash__(self):
        return hash(self._session.key)

    def __repr__(self):
        return f"<Terminal {self.terminal_id!r}>"


class _Terminals(_abc.MutableMapping):
    """The registry of running sessions: terminal id to Terminal."""

    def __getitem__(self, terminal_id):
        session = _find_terminal(terminal_id)
        if session is None:
            raise KeyError(terminal_id)
        return Terminal._of(session)

    def __setitem__(self, terminal_id, terminal):
        if terminal.terminal_id != terminal_id:
            raise ValueError(f"Terminal {terminal.terminal_id!r} registered as {terminal_id!r}")
        _add_terminal(terminal._session)

    def __delitem__(self, terminal_id):
        if _find_terminal(terminal_id) is None:
            raise KeyError(terminal_id)
        remove_terminal(terminal_id)

    def __iter__(self):
        return iter(terminal_ids())

    def __len__(self):
        return len(terminal_ids())

    def __repr__(self):
        return repr(dict(self))


terminals = _Terminals()
terminals_lock = _TerminalsLock()


async def process_messagebus_message(message, send_message, *, sender=CONNECTION_USER_CHANNEL,
                                     back_channel=None):
    """Handles any terminal record; failures are answered with a
    TerminalErrorMessage. `send_message` may be a coroutine function."""
    await _in_worker(_dispatch, message, _sender(send_message, _running_loop()), sender,
                     back_channel)


process_terminal_message = process_messagebus_message


async def stop_running_terminals():
    """Closes every registered session."""
    await _in_worker(_stop_running_terminals)


# Sessions still open when the interpreter ends are closed first, and their
# threads waited for, so none of them drops a script object during the end.
_atexit.register(_stop_running_terminals)
)PY";

// Sessions call the send function from their own threads: take the GIL there.
term::SendMessage python_sender(py::object send_message) {
  PyRef target(send_message);
  return [target](const service::bus::Message& message) {
    py::gil_scoped_acquire gil;
    call_python([&] { target.get()(wrap_message(message)); });
  };
}

std::optional<service::bus::Message> optional_message(py::handle message) {
  if (message.is_none()) return std::nullopt;
  return unwrap_message(message);
}

// The registry lock for scripts: taken with the GIL released, so that a
// session thread holding it while it needs the GIL never waits on us.
class TerminalsLock {
 public:
  bool acquire(bool blocking, double timeout) {
    py::gil_scoped_release release;
    if (!blocking) return held_ = term::terminals_lock().try_lock();
    if (timeout < 0) {
      term::terminals_lock().lock();
      return held_ = true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!term::terminals_lock().try_lock()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return held_ = true;
  }
  void release() {
    if (!held_) throw RuntimeError("release unlocked lock");
    held_ = false;
    term::terminals_lock().unlock();
  }
  bool locked() const { return held_; }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace

ZORV_PYTHON_BINDINGS(kLayerService, "terminal") {
  using Session = term::Terminal;
  using Pty = term::PtyProcess;
  m.attr("DEFAULT_ROWS") = term::DEFAULT_ROWS;
  m.attr("DEFAULT_COLUMNS") = term::DEFAULT_COLUMNS;

  py::class_<Pty, std::shared_ptr<Pty>>(m, "_Pty")
      .def_property_readonly("pid", &Pty::pid)
      .def(
          "read",
          [](Pty& pty, size_t n) {
            std::optional<std::string> data;
            {
              py::gil_scoped_release release;
              data = pty.read(n);
            }
            return py::bytes(data.value_or(""));
          },
          py::arg("n"))
      .def(
          "write", [](Pty& pty, py::bytes data) { return pty.write(std::string(data)); },
          py::arg("data"))
      .def("set_size", &Pty::set_size, py::arg("rows"), py::arg("cols"),
           py::call_guard<py::gil_scoped_release>())
      .def("stop", &Pty::stop, py::call_guard<py::gil_scoped_release>());
  m.def("_start_pty", &term::start_pty, py::arg("shell"), py::arg("rows"), py::arg("cols"),
        py::arg("cwd"), py::arg("env"), py::call_guard<py::gil_scoped_release>());

  py::class_<Session, std::shared_ptr<Session>>(m, "_TerminalSession")
      .def_property_readonly("terminal_id", &Session::terminal_id)
      .def_property_readonly("rows", &Session::rows)
      .def_property_readonly("cols", &Session::cols)
      .def_property_readonly("key",
                             [](const Session& s) { return reinterpret_cast<uintptr_t>(&s); })
      .def("same", [](const Session& a, const Session& b) { return &a == &b; })
      .def("get_cwd", &Session::get_cwd, py::call_guard<py::gil_scoped_release>())
      .def("start", &Session::start, py::call_guard<py::gil_scoped_release>())
      .def("reuse",
           [](Session& s, py::handle request) {
             auto message = unwrap_message(request);
             py::gil_scoped_release release;
             s.reuse(message);
           })
      .def("set_size", &Session::set_size, py::call_guard<py::gil_scoped_release>())
      .def("process_message",
           [](Session& s, py::handle message) {
             auto record = unwrap_message(message);
             py::gil_scoped_release release;
             s.process_message(record);
           })
      .def("close", [](Session& s, py::handle message, bool use_terminals_lock) {
        auto record = optional_message(message);
        py::gil_scoped_release release;
        s.close(record ? &*record : nullptr, use_terminals_lock);
      });
  m.def("_create_terminal",
        [](py::handle request, py::object send_message, const std::string& sender,
           std::optional<std::string> back_channel, std::optional<std::string> default_shell) {
          return Session::create(unwrap_message(request), python_sender(std::move(send_message)),
                                 sender, back_channel, default_shell);
        });
  m.def("_find_terminal", &term::find_terminal, py::call_guard<py::gil_scoped_release>());
  m.def("_add_terminal", &term::add_terminal, py::call_guard<py::gil_scoped_release>());
  m.def("remove_terminal", &term::remove_terminal, py::arg("terminal_id"),
        py::call_guard<py::gil_scoped_release>());
  m.def("terminal_ids", &term::terminal_ids, py::call_guard<py::gil_scoped_release>());
  m.def("_dispatch", [](py::handle message, py::object send_message, const std::string& sender,
                        std::optional<std::string> back_channel) {
    auto record = unwrap_message(message);
    auto send = python_sender(std::move(send_message));
    py::gil_scoped_release release;
    term::process_messagebus_message(record, send, sender, back_channel);
  });
  m.def(
      "_stop_running_terminals", [] { term::stop_running_terminals(); },
      py::call_guard<py::gil_scoped_release>());
  py::class_<TerminalsLock>(m, "_TerminalsLock")
      .def(py::init<>())
      .def("acquire", &TerminalsLock::acquire, py::arg("blocking") = true,
           py::arg("timeout") = -1.0)
      .def("release", &TerminalsLock::release)
      .def("locked", &TerminalsLock::locked)
      .def("__enter__", [](TerminalsLock& l) { l.acquire(true, -1); })
      .def("__exit__", [](TerminalsLock& l, py::args) { l.release(); });

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  for (const char* name :
       {"DEFAULT_ROWS", "DEFAULT_COLUMNS", "CONNECTION_USER_CHANNEL", "_start_pty",
        "_create_terminal", "_find_terminal", "_add_terminal", "remove_terminal", "terminal_ids",
        "_dispatch", "_stop_running_terminals", "_TerminalsLock"})
    ns[name] = m.attr(name);
  py::exec(kTerminalModule, ns);
  for (const char* name :
       {"start_pty", "Terminal", "terminals", "terminals_lock", "process_messagebus_message",
        "process_terminal_message", "stop_running_terminals"})
    m.attr(name) = ns[name];
}

}  // namespace zorv::python
