// Remote terminal sessions for scripts: start_pty, the Terminal class, the
// registry with its lock, and the dispatcher under both of its names. The
// sessions run on the library's threads; what scripts call on them is
// asynchronous: the blocking work runs on the event loop's workers, and an
// asynchronous send function is awaited on the loop the session lives on.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"
#include "python/bind_messagebus.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"
#include "service/terminal/terminal.h"

namespace zorv::python {

namespace {

namespace term = service::terminal;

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

// Who holds the registry lock on behalf of scripts: one record for the
// process, as there is one registry lock, whatever lock objects stand for it.
struct ScriptHold {
  Mutex mutex;
  std::optional<std::thread::id> owner ZORV_GUARDED_BY(mutex);
};

ScriptHold& script_hold() {
  static ScriptHold hold;
  return hold;
}

bool held_by_this_thread() {
  ScriptHold& hold = script_hold();
  MutexLock lock(hold.mutex);
  return hold.owner == std::this_thread::get_id();
}

// The registry lock for scripts, as threading.Lock behaves: a failed acquire
// changes nothing, and locked() tells whether anyone holds the lock, a
// script or the library itself. The registry mutex belongs to the thread
// that took it, so a release from another thread is refused with an error
// instead of corrupting the mutex, and the holder never takes it again (it
// would wait for ever). Taken with the GIL released, so that a session
// thread holding it while it needs the GIL never waits on us. The lock is
// handed from acquire to release on purpose, outside the analysis' view.
class TerminalsLock {
 public:
  bool acquire(bool blocking, double timeout) ZORV_NO_THREAD_SAFETY_ANALYSIS {
    if (!blocking && timeout != -1)
      throw ValueError("can't specify a timeout for a non-blocking call");
    if (timeout < 0 && timeout != -1) throw ValueError("timeout value must be positive");
    py::gil_scoped_release release;
    Mutex& registry = term::terminals_lock();
    if (held_by_this_thread()) {
      if (!blocking) return false;
      if (timeout < 0)
        throw RuntimeError(
            "The terminal registry lock is held by this thread already: acquiring it again "
            "would wait for ever");
      std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
      return false;
    }
    bool taken = false;
    if (!blocking) {
      taken = registry.try_lock();
    } else if (timeout < 0) {
      registry.lock();
      taken = true;
    } else {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
      while (!(taken = registry.try_lock()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (taken) {
      ScriptHold& hold = script_hold();
      MutexLock lock(hold.mutex);
      hold.owner = std::this_thread::get_id();
    }
    return taken;
  }

  void release() ZORV_NO_THREAD_SAFETY_ANALYSIS {
    ScriptHold& hold = script_hold();
    MutexLock lock(hold.mutex);
    if (!hold.owner) throw RuntimeError("release unlocked lock");
    if (*hold.owner != std::this_thread::get_id())
      throw RuntimeError(
          "The terminal registry lock can only be released by the thread that acquired it");
    hold.owner.reset();
    term::terminals_lock().unlock();
  }

  bool locked() const ZORV_NO_THREAD_SAFETY_ANALYSIS {
    {
      ScriptHold& hold = script_hold();
      MutexLock lock(hold.mutex);
      if (hold.owner) return true;
    }
    // Not held for scripts, so not by this thread: a try tells whether the
    // library holds it just now.
    py::gil_scoped_release release;
    Mutex& registry = term::terminals_lock();
    if (!registry.try_lock()) return true;
    registry.unlock();
    return false;
  }
};

}  // namespace

void init_area_terminal(py::module_& m) {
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
  exec_source("zorv/_terminal.py", ns);
  for (const char* name :
       {"start_pty", "Terminal", "terminals", "terminals_lock", "process_messagebus_message",
        "process_terminal_message", "stop_running_terminals"})
    m.attr(name) = ns[name];
}

}  // namespace zorv::python
