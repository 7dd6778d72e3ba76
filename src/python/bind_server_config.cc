// The server configuration file and the server facts beside it for scripts.
// ZorvConfig() hands out the process's one instance.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/server_config/zorv_config.h"
#include "foundation/system_paths.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

void init_area_server_config(py::module_& m) {
  using py::arg;
  auto release = py::call_guard<py::gil_scoped_release>();
  m.attr("ZORV_CA_CERT_FILE") = default_system_path(SystemPath::kZorvCaCertFile);
  m.attr("GLOBAL_CONF") = default_system_path(SystemPath::kGlobalConf);
  m.attr("DISPATCH_CONF") = default_system_path(SystemPath::kDispatchConf);
  m.attr("JSONRPC_CONF") = default_system_path(SystemPath::kJsonrpcConf);
  m.attr("MYSQL_CONF") = default_system_path(SystemPath::kMysqlConf);
  m.attr("ZORVCONFD_CONF") = default_system_path(SystemPath::kZorvconfdConf);
  m.attr("DEFAULT_FILEADMIN_GROUP") = DEFAULT_FILEADMIN_GROUP;
  m.attr("DEFAULT_ADMIN_GROUP") = DEFAULT_ADMIN_GROUP;
  m.attr("DEFAULT_READONLY_GROUP") = DEFAULT_READONLY_GROUP;
  m.attr("DEFAULT_DEPOT_USER") = DEFAULT_DEPOT_USER;
  m.attr("DEFAULT_DEPOT_USER_HOME") = DEFAULT_DEPOT_USER_HOME;
  m.attr("DEFAULT_ZORVCONFD_USER") = DEFAULT_ZORVCONFD_USER;

  auto cls = py::class_<ZorvConfig, std::unique_ptr<ZorvConfig, py::nodelete>>(m, "ZorvConfig");
  cls.def_property_readonly("config_file", &ZorvConfig::config_file)
      .def_property("upgrade_config", &ZorvConfig::upgrade_config,
                    [](ZorvConfig& c, py::object value) { c.set_upgrade_config(py::bool_(value)); })
      .def("get", &ZorvConfig::get, arg("category"), arg("config") = py::none(), release)
      .def("set", &ZorvConfig::set, arg("category"), arg("config"), arg("value"),
           arg("persistent") = false, release)
      .def("read_config_file", &ZorvConfig::read_config_file, release)
      .def("upgrade_config_file", &ZorvConfig::upgrade_config_file, release)
      .def("write_config_file", &ZorvConfig::write_config_file, release);
  // ZorvConfig(...) is the process's one instance, the very same object each
  // time; the first call's upgrade_config counts.
  py::cpp_function instance(
      [](bool upgrade_config) { return &ZorvConfig::instance(upgrade_config); },
      py::return_value_policy::take_ownership, arg("upgrade_config") = true);
  py::dict ns;
  ns["__builtins__"] = py::module_::import("builtins");
  ns["cls"] = cls;
  ns["_instance"] = instance;
  exec_source("zorv/_server_config.py", ns);

  m.def("get_zorvconfd_user", &get_zorvconfd_user, release);
  m.def(
      "read_backend_config_file",
      [](const std::string& path) { return Value(read_backend_config_file(path)); }, arg("path"),
      release);
  m.def("get_role", &get_role, release);
  m.def("get_host_id", &get_host_id, arg("server_role"), release);
  m.def("get_host_key", &get_host_key, arg("server_role"), release);
  m.def("get_service_url", &get_service_url, arg("server_role"), release);
  m.def(
      "get_zorvconfd_config",
      [](const Value& template_map, bool ignore_error) {
        std::optional<Map> t;
        if (template_map.is_map())
          t = template_map.as_map();
        else if (!template_map.is_null())
          throw TypeError("template must be a dict");
        return Value(get_zorvconfd_config(t, ignore_error));
      },
      arg("template") = py::none(), arg("ignore_error") = true, release);
}

}  // namespace zorv::python
