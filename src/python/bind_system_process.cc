// Running programs and file trees in the scripting package: execute, which,
// get_subprocess_environment, terminateProcess, the size and count walks,
// mkdir and copy. Blocking work runs without the GIL.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "python/module.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"
#include "system/file_tree.h"
#include "system/process/execute.h"
#include "system/working_directory.h"

namespace zorv::python {

namespace {

std::string text_of(py::handle h) { return py::str(h).cast<std::string>(); }

system::Environment environment_of(py::handle h) {
  system::Environment env;
  if (h.is_none()) return env;
  for (auto item : py::reinterpret_borrow<py::dict>(h))
    env[text_of(item.first)] = text_of(item.second);
  return env;
}

py::dict environment_to_python(const system::Environment& env) {
  py::dict d;
  for (const auto& [k, v] : env) d[py::str(k)] = py::str(v);
  return d;
}

system::AcceptedExitCodes accepted_codes(py::handle h) {
  system::AcceptedExitCodes codes;
  if (py::isinstance<py::bool_>(h)) {
    codes.all = h.cast<bool>();
    return codes;
  }
  if (py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h) || py::isinstance<py::set>(h) ||
      py::isinstance<py::frozenset>(h)) {
    for (auto item : h) codes.codes.insert(static_cast<int>(forceInt(to_value(item))));
  }
  return codes;
}

py::object execute(py::object cmd, py::object nowait, py::object getHandle,
                   py::object ignoreExitCode, py::object exitOnStderr, py::object captureStderr,
                   py::object encoding, py::object timeout, py::object shell,
                   py::object waitForEnding, py::object env, py::object stdin_data) {
  system::CommandSpec command;
  auto is_sequence = [](py::handle h) {
    return py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h);
  };
  if (is_sequence(cmd) && py::len(cmd) > 0 && is_sequence(cmd[py::int_(0)])) {
    system::PipelineSpec stages;  // [[...], [...]]: a pipeline of argument lists
    for (auto stage : cmd) {
      std::vector<std::string> argv;
      for (auto item : stage) argv.push_back(text_of(item));
      stages.push_back(std::move(argv));
    }
    command = stages;
  } else if (is_sequence(cmd)) {
    std::vector<std::string> argv;
    for (auto item : cmd) argv.push_back(text_of(item));
    command = argv;
  } else {
    command = text_of(cmd);
  }
  system::ExecuteOptions options;
  options.nowait = forceBool(to_value(nowait));
  options.getHandle = forceBool(to_value(getHandle));
  options.ignoreExitCode = accepted_codes(ignoreExitCode);
  options.exitOnStderr = forceBool(to_value(exitOnStderr));
  options.captureStderr = forceBool(to_value(captureStderr));
  options.encoding = encoding.is_none() ? "" : text_of(encoding);
  options.timeout = forceInt(to_value(timeout));
  options.shell = forceBool(to_value(shell));
  if (!waitForEnding.is_none()) options.waitForEnding = forceBool(to_value(waitForEnding));
  options.env = environment_of(env);
  if (py::isinstance<py::bytes>(stdin_data))
    options.stdin_data = stdin_data.cast<std::string>();
  else if (!stdin_data.is_none())
    options.stdin_data = text_of(stdin_data);
  // Scripts keep the program's own input when they give no data.
  options.stdin_without_data = system::StdinMode::kInherit;
  system::ExecuteResult result;
  {
    py::gil_scoped_release release;
    result = system::execute(command, options);
  }
  if (result.handle) return py::cast(result.handle);
  py::list lines;
  for (const auto& l : result.lines) lines.append(py::str(l));
  return lines;
}

std::shared_ptr<system::ProgressReporter> progress_of(py::handle h) { return progress_reporter(h); }

}  // namespace

void init_area_system_process(py::module_& m) {
  // `with cd(path):` changes the working directory for the block.
  struct WorkingDirectoryScope {
    std::string path;
    std::unique_ptr<system::cd> scope;
  };
  py::class_<WorkingDirectoryScope>(m, "cd")
      .def(py::init([](const std::string& path) {
             return WorkingDirectoryScope{path, nullptr};
           }),
           py::arg("path"))
      .def("__enter__",
           [](WorkingDirectoryScope& s) { s.scope = std::make_unique<system::cd>(s.path); })
      .def("__exit__", [](WorkingDirectoryScope& s, py::args) {
        s.scope.reset();
        return false;
      });
  py::class_<system::OutputHandle, std::shared_ptr<system::OutputHandle>>(m, "_ProcessOutput")
      .def(
          "read",
          [](system::OutputHandle& h, int64_t size) {
            std::string data;
            {
              py::gil_scoped_release release;
              data = h.read(size);
            }
            return py::bytes(data);
          },
          py::arg("size") = -1)
      .def("readline",
           [](system::OutputHandle& h) {
             std::string data;
             {
               py::gil_scoped_release release;
               data = h.readline();
             }
             return py::bytes(data);
           })
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__",
           [](system::OutputHandle& h) {
             std::string data;
             {
               py::gil_scoped_release release;
               data = h.readline();
             }
             if (data.empty()) throw py::stop_iteration();
             return py::bytes(data);
           })
      .def("wait", &system::OutputHandle::wait, py::call_guard<py::gil_scoped_release>())
      .def("close", &system::OutputHandle::close)
      .def("fileno", &system::OutputHandle::fileno)
      .def_property_readonly("closed", &system::OutputHandle::closed)
      .def_property_readonly("pid", &system::OutputHandle::pid)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](system::OutputHandle& h, py::args) { h.close(); });

  m.def("execute", &execute, py::arg("cmd"), py::arg("nowait") = false,
        py::arg("getHandle") = false, py::arg("ignoreExitCode") = py::list(),
        py::arg("exitOnStderr") = false, py::arg("captureStderr") = true,
        py::arg("encoding") = py::none(), py::arg("timeout") = 0, py::arg("shell") = true,
        py::arg("waitForEnding") = py::none(), py::arg("env") = py::dict(),
        py::arg("stdin_data") = py::bytes(""));
  m.def(
      "which",
      [](py::object cmd, py::object env) {
        if (!env.is_none()) {
          py::module_::import("warnings")
              .attr("warn")("Parameter env invalid",
                            py::reinterpret_borrow<py::object>(PyExc_DeprecationWarning));
        }
        std::string name = text_of(cmd);
        py::gil_scoped_release release;
        return system::which(name);
      },
      py::arg("cmd"), py::arg("env") = py::none());
  m.def(
      "get_subprocess_environment",
      [](py::object env, bool add_lc_all_C, bool add_path_sbin) {
        system::Environment base = environment_of(env);
        return environment_to_python(system::get_subprocess_environment(
            env.is_none() ? nullptr : &base, add_lc_all_C, add_path_sbin));
      },
      py::arg("env") = py::none(), py::arg("add_lc_all_C") = false,
      py::arg("add_path_sbin") = false);
  m.def(
      "terminateProcess",
      [](py::object, py::object processId) {
        std::optional<int64_t> id;
        if (!processId.is_none()) id = forceInt(to_value(processId));
        system::terminateProcess(id);
      },
      py::arg("processHandle") = py::none(), py::arg("processId") = py::none());

  for (const char* name : {"getDirectorySize", "getSize", "countFiles", "getCountAndSize"}) {
    std::string op = name;
    m.def(
        name,
        [op](py::object path) {
          Value p = to_value(path);
          Value result;
          {
            py::gil_scoped_release release;
            result = system::tree_walk(op, p);
          }
          return from_value(result);
        },
        py::arg("path"));
  }
  m.def(
      "mkdir",
      [](py::object newDir, py::object mode) {
        Value dir = to_value(newDir);
        int m = static_cast<int>(forceInt(to_value(mode)));
        py::gil_scoped_release release;
        system::mkdir(dir, m);
      },
      py::arg("newDir"), py::arg("mode") = 0750);
  m.def(
      "copy",
      [](py::object src, py::object dst, py::object progressSubject) {
        Value s = to_value(src), d = to_value(dst);
        auto progress = progress_of(progressSubject);
        py::gil_scoped_release release;
        system::copy(s, d, progress);
      },
      py::arg("src"), py::arg("dst"), py::arg("progressSubject") = py::none());
}

}  // namespace zorv::python
