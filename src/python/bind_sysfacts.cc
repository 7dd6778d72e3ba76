// Kernel parameters and system facts for scripts: the C++ functions do the
// work; the Python-shaped pieces (the Session record, lazily produced session
// lists, the lock_file scope, the Popen wrapper) are plain Python over them.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/system_facts/kernel.h"
#include "foundation/system_facts/lock_file.h"
#include "foundation/system_facts/platform.h"
#include "foundation/system_facts/process_table.h"
#include "foundation/system_facts/sessions.h"
#include "foundation/system_facts/subprocess_environment.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using EnvDict = std::map<std::string, std::string>;

std::optional<EnvironmentMap> to_env(const std::optional<EnvDict>& env) {
  if (!env) return std::nullopt;
  return EnvironmentMap(env->begin(), env->end());
}

EnvDict from_env(const EnvironmentMap& env) { return EnvDict(env.begin(), env.end()); }

class PyFileLock {
 public:
  PyFileLock(int fd, bool exclusive, double timeout, const std::string& method)
      : lock_(std::make_unique<FileLock>(fd, exclusive, timeout, lock_method_from_name(method))) {}
  void release() { lock_.reset(); }

 private:
  std::unique_ptr<FileLock> lock_;
};

}  // namespace

void init_area_sysfacts(py::module_& m) {
  using py::arg;
  auto release = py::call_guard<py::gil_scoped_release>();
  m.def(
      "get_kernel_params", [] { return Value(get_kernel_params()); }, release);
  m.def("get_system_uuid", &get_system_uuid, release);
  m.def(
      "set_system_datetime",
      [](const Value& when) {
        if (!when.is_datetime()) throw TypeError("utc_datetime must be a datetime");
        set_system_datetime(when.as_datetime());
      },
      arg("utc_datetime"));
  m.def("is_linux", &is_linux);
  m.def("is_windows", &is_windows);
  m.def("is_macos", &is_macos);
  m.def("is_unix", &is_unix);
  m.def("is_posix", &is_posix);
  m.def("_platform_name", [] { return std::string(platform_name()); });
  m.def("is_ucs", &is_ucs);
  m.def("linux_distro_id", &linux_distro_id);
  m.def("linux_distro_version", &linux_distro_version);
  m.def("linux_distro_version_id", &linux_distro_version_id);
  m.def("linux_distro_id_like", &linux_distro_id_like);
  m.def(
      "linux_distro_id_like_contains",
      [](py::object search) {
        std::vector<std::string> texts;
        if (py::isinstance<py::str>(search)) {
          texts.push_back(search.cast<std::string>());
        } else {
          for (auto item : search) texts.push_back(py::str(item).cast<std::string>());
        }
        return linux_distro_id_like_contains(texts);
      },
      arg("search"));
  m.def("is_deb_based", &is_deb_based);
  m.def("is_rpm_based", &is_rpm_based);
  m.def("is_pacman_based", &is_pacman_based);
  m.def("ensure_not_already_running", &ensure_not_already_running, arg("process_name") = py::none(),
        release);
  m.def(
      "_sessions",
      [](std::optional<std::string> username, std::optional<std::string> type) {
        py::list out;
        std::vector<Session> sessions;
        {
          py::gil_scoped_release unlocked;
          sessions = get_user_sessions(username, type);
        }
        for (const auto& s : sessions) {
          out.append(py::make_tuple(s.id, s.type, s.username, s.terminal, s.login_pid, s.started));
        }
        return out;
      },
      arg("username") = py::none(), arg("session_type") = py::none());
  m.def("_session_launch", [](const std::string& session_id, bool impersonate) {
    SessionLaunch launch;
    {
      py::gil_scoped_release unlocked;
      launch = plan_process_in_session(session_id, impersonate);
    }
    py::object user = py::none();
    if (launch.user) {
      user = py::make_tuple(
          launch.user->uid, launch.user->gid,
          std::vector<gid_t>(launch.user->groups.begin() + 1, launch.user->groups.end()));
    }
    return py::make_tuple(from_env(launch.environment), user);
  });
  m.def("_drop_privileges", &drop_privileges, arg("username"), release);
  py::class_<PyFileLock>(m, "_FileLock")
      .def(py::init<int, bool, double, const std::string&>(), release)
      .def("release", &PyFileLock::release);
  m.def(
      "get_subprocess_environment",
      [](std::optional<EnvDict> env) { return from_env(get_subprocess_environment(to_env(env))); },
      arg("env") = py::none());
  m.def(
      "_popen_environment",
      [](std::optional<EnvDict> env) { return from_env(popen_environment(to_env(env))); },
      arg("env") = py::none());

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  for (const char* name : {"_sessions", "_session_launch", "_FileLock", "is_windows",
                           "_platform_name", "_popen_environment", "_drop_privileges"}) {
    ns[name] = m.attr(name);
  }
  exec_source("zorv/_sysfacts.py", ns);
  for (const char* name : {"Session", "get_user_sessions", "run_process_in_session", "lock_file",
                           "Popen", "patch_popen", "drop_privileges"}) {
    py::object item = ns[name];
    if (py::hasattr(item, "__module__")) item.attr("__module__") = m.attr("__name__");
    m.attr(name) = item;
  }
}

}  // namespace zorv::python
