// Power, sessions, the clock, distribution and host facts and service names
// in the scripting package.
#include <pybind11/stl.h>

#include "foundation/system_facts/platform.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "system/distribution/distribution.h"
#include "system/power/power.h"

namespace zorv::python {

namespace {

py::tuple int_tuple(const std::vector<int64_t>& v) {
  py::tuple t(v.size());
  for (size_t i = 0; i < v.size(); ++i) t[i] = py::int_(v[i]);
  return t;
}

std::optional<std::string> optional_text(py::handle h) {
  if (h.is_none()) return std::nullopt;
  return py::str(h).cast<std::string>();
}

}  // namespace

void init_area_system_facts(py::module_& m) {
  using namespace zorv::system;
  auto release = py::call_guard<py::gil_scoped_release>();
  for (const char* name : {"reboot", "halt", "shutdown"}) {
    std::string op = name;
    m.def(
        name,
        [op](py::object wait) {
          Value w = to_value(wait);
          py::gil_scoped_release r;
          if (op == "reboot")
            reboot(w);
          else
            halt(w);
        },
        py::arg("wait") = 10);
  }
  m.def("daemonize", &daemonize);

  py::class_<Child, std::shared_ptr<Child>>(m, "_SessionProcess")
      .def_property_readonly("pid", &Child::pid)
      .def("poll",
           [](Child& c) -> py::object {
             auto code = c.poll();
             return code ? py::object(py::int_(*code)) : py::object(py::none());
           })
      .def("wait", &Child::wait, release)
      .def("kill", [](Child& c) { c.kill(9); });
  m.def(
      "getActiveSessionIds",
      [](py::object, py::object) {
        // macOS has one session, numbered 1.
        if (is_macos()) return Value::list({Value(1)});
        Value ids = Value::list({});
        for (auto& id : getActiveSessionIds()) ids.as_list().push_back(Value(std::move(id)));
        return ids;
      },
      py::arg("protocol") = py::none(), py::arg("states") = py::none(), release);
  m.def("getActiveSessionId", &getActiveSessionId, release);
  m.def("getActiveConsoleSessionId", &getActiveConsoleSessionId, release);
  m.def("getSessionInformation", &getSessionInformation, py::arg("sessionId"), release);
  m.def("getActiveSessionInformation", &getActiveSessionInformation, release);
  m.def(
      "grant_session_access",
      [](const std::string& username, py::object session_id) {
        std::string id = py::str(session_id).cast<std::string>();
        Environment env;
        {
          py::gil_scoped_release r;
          env = grant_session_access(username, id);
        }
        py::dict d;
        for (const auto& [k, v] : env) d[py::str(k)] = py::str(v);
        return d;
      },
      py::arg("username"), py::arg("session_id"));
  m.def(
      "runCommandInSession",
      [](py::object command, py::object sessionId, py::object, py::object,
         bool waitForProcessEnding, py::object timeoutSeconds, py::object, bool shell) {
        Value cmd = to_value(command), session = to_value(sessionId),
              timeout = to_value(timeoutSeconds);
        SessionCommandResult result;
        {
          py::gil_scoped_release r;
          result = runCommandInSession(cmd, session, waitForProcessEnding, timeout, shell);
        }
        if (!result.process) return py::make_tuple(py::none(), py::none(), py::none(), py::none());
        return py::make_tuple(py::cast(result.process), py::none(), *result.pid, py::none());
      },
      py::arg("command"), py::arg("sessionId") = py::none(), py::arg("desktop") = py::none(),
      py::arg("duplicateFrom") = py::none(), py::arg("waitForProcessEnding") = true,
      py::arg("timeoutSeconds") = 0, py::arg("noWindow") = false, py::arg("shell") = true);
  m.def("setLocalSystemTime", &setLocalSystemTime, py::arg("timestring"), release);

  py::class_<Distribution>(m, "Distribution")
      .def(py::init([](py::object info) {
             if (info.is_none()) return Distribution();
             auto t = info.cast<std::vector<std::string>>();
             if (t.size() != 3) throw py::value_error("distribution_information must be a triple");
             return Distribution(DistributionInformation{t[0], t[1], t[2]});
           }),
           py::arg("distribution_information") = py::none())
      .def_readonly("distribution", &Distribution::distribution)
      .def_readonly("id", &Distribution::id)
      .def_readonly("hostname", &Distribution::hostname)
      .def_readonly("kernel", &Distribution::kernel)
      .def_readonly("detailedVersion", &Distribution::detailedVersion)
      .def_readonly("arch", &Distribution::arch)
      .def_readonly("distributor", &Distribution::distributor)
      .def_property_readonly("version",
                             [](const Distribution& d) { return int_tuple(d.version()); })
      .def("__str__", &Distribution::str)
      .def("__repr__", &Distribution::repr);

  py::class_<SysInfo>(m, "SysInfo")
      .def(py::init<>())
      .def_property_readonly("hostname", &SysInfo::hostname)
      .def_property_readonly("fqdn", &SysInfo::fqdn)
      .def_property_readonly("domainname", &SysInfo::domainname)
      .def_property_readonly("distribution", &SysInfo::distribution)
      .def_property_readonly("sysVersion",
                             [](const SysInfo& s) { return int_tuple(s.sysVersion()); })
      .def_property_readonly("distributionId", &SysInfo::distributionId)
      .def_property_readonly("ipAddress", &SysInfo::ipAddress)
      .def_property_readonly("hardwareAddress", &SysInfo::hardwareAddress)
      .def_property_readonly("netmask", &SysInfo::netmask)
      .def_property_readonly("broadcast", &SysInfo::broadcast)
      .def_property_readonly("subnet", &SysInfo::subnet);

  m.def("_checkForDistribution", &_checkForDistribution, py::arg("name"), release);
  m.def("isCentOS", &isCentOS, release);
  m.def("isDebian", &isDebian, release);
  m.def("isRHEL", &isRHEL, release);
  m.def("isUbuntu", &isUbuntu, release);
  m.def("isUCS", &isUCS, release);
  m.def("isOpenSUSE", &isOpenSUSE, release);
  m.def("isSLES", &isSLES, release);
  m.def(
      "locateDHCPDConfig", [](py::object d) { return locateDHCPDConfig(optional_text(d)); },
      py::arg("default") = py::none());
  m.def(
      "locateDHCPDInit", [](py::object d) { return locateDHCPDInit(optional_text(d)); },
      py::arg("default") = py::none());
  m.def(
      "getDHCPDRestartCommand",
      [](py::object d) {
        auto def = optional_text(d);
        py::gil_scoped_release r;
        return getDHCPDRestartCommand(def);
      },
      py::arg("default") = py::none());
  m.def("getDHCPServiceName", &getDHCPServiceName, release);
  m.def(
      "getSambaServiceName",
      [](py::object d, bool staticFallback) {
        auto def = optional_text(d);
        py::gil_scoped_release r;
        return getSambaServiceName(def, staticFallback);
      },
      py::arg("default") = py::none(), py::arg("staticFallback") = true);
  m.def(
      "getServiceNames",
      [](py::object lines) {
        std::vector<std::string> given;
        if (!lines.is_none())
          for (auto l : lines) given.push_back(py::str(l).cast<std::string>());
        py::gil_scoped_release r;
        return getServiceNames(given);
      },
      py::arg("_serviceStatusOutput") = py::none());
}

}  // namespace zorv::python
