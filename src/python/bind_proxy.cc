// Proxy set-up and the common library's command runner for scripts. The
// runner lives in the submodule `zorv.common` (zorv.common.execute), beside
// the system layer's own `execute`.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/process/proxy_environment.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

// os.environ is the interpreter's copy of the environment taken at start-up.
// After C++ changed variables, its copy is brought in line without writing
// the process environment a second time (which would bypass the lock).
void sync_os_environ(const std::vector<std::string>& names) {
  py::object environ = py::module_::import("os").attr("environ");
  py::object data = environ.attr("_data");
  for (const auto& name : names) {
    py::object key = environ.attr("encodekey")(name);
    auto value = get_environment_variable(name);
    if (value) {
      data[key] = environ.attr("encodevalue")(*value);
    } else if (data.contains(key)) {
      data.attr("pop")(key);
    }
  }
}

}  // namespace

void init_area_proxy(py::module_& m) {
  using py::arg;
  auto release = py::call_guard<py::gil_scoped_release>();
  m.def("_update_environment_from_config_files", &update_environment_from_config_files,
        arg("files") = py::none(), release);
  m.def("_sync_os_environ", &sync_os_environ, arg("names"));
  m.def(
      "_prepare_proxy_environment",
      [](const std::string& hostname, std::optional<std::string> proxy_url,
         std::optional<std::vector<std::string>> no_proxy) {
        HttpSession session;
        prepare_proxy_environment(hostname, proxy_url, no_proxy, &session);
        return session.proxies;
      },
      arg("hostname"), arg("proxy_url"), arg("no_proxy_addresses"), release);

  py::module_ common = m.def_submodule("common", "The common library's own helpers.");
  py::module_::import("sys").attr("modules")[py::str(m.attr("__name__")) + py::str(".common")] =
      common;
  py::object completed = py::module_::import("subprocess").attr("CompletedProcess");
  common.def(
      "execute",
      [completed](const std::vector<std::string>& cmd, py::object allow_exit_codes) {
        std::vector<int> allowed;
        if (!allow_exit_codes.is_none()) {
          for (auto item : allow_exit_codes) {
            if (item.is(py::ellipsis()) ||
                (py::isinstance<py::str>(item) && item.cast<std::string>() == "*")) {
              allowed.push_back(kAnyExitCode);
            } else {
              allowed.push_back(item.cast<int>());
            }
          }
        }
        CompletedCommand result;
        {
          py::gil_scoped_release unlocked;
          result = execute(cmd, allowed);
        }
        return completed(result.args, result.returncode, result.stdout_text, result.stderr_text);
      },
      arg("cmd"), arg("allow_exit_codes") = py::none());

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  for (const char* name : {"_prepare_proxy_environment", "_update_environment_from_config_files",
                           "_sync_os_environ"}) {
    ns[name] = m.attr(name);
  }
  exec_source("zorv/_proxy.py", ns);
  for (const char* name : {"HttpSession", "update_environment_from_config_files",
                           "prepare_proxy_environment", "patch_subprocess"}) {
    py::object item = ns[name];
    if (py::hasattr(item, "__module__")) item.attr("__module__") = m.attr("__name__");
    m.attr(name) = item;
  }
}

}  // namespace zorv::python
