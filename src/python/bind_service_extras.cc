// Further names of the service connection for scripts: the server-version
// gates, the built-in CA, the proxy exceptions, CallbackThread, the
// WebSocket trace routing, the CA file operations of ServiceClient, the
// process's configuration and the deprecated BackendManager.
// Binds after "service", whose ServiceClient class it extends.
#include <errno.h>
#include <fmt/format.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "foundation/server_config/zorv_config.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "service/bus/websocket_trace.h"
#include "service/client/address.h"
#include "service/client/service_client.h"
#include "service/tls/certificates.h"

namespace zorv::python {
namespace {

using namespace zorv::service;

}  // namespace

void init_area_service_extras(py::module_& m) {
  m.attr("MIN_VERSION_GZIP") = MIN_VERSION_GZIP;
  m.attr("MIN_VERSION_MSGPACK") = MIN_VERSION_MSGPACK;
  m.attr("MIN_VERSION_LZ4") = MIN_VERSION_LZ4;
  m.attr("MIN_VERSION_SESSION_API") = MIN_VERSION_SESSION_API;
  m.attr("MIN_VERSION_MESSAGEBUS") = MIN_VERSION_MESSAGEBUS;
  m.attr("MIN_VERSION_CA_CERTS") = MIN_VERSION_CA_CERTS;
  m.attr("QEL_ZORV_CA") = std::string(QEL_ZORV_CA);
  m.attr("no_proxy_addresses") =
      std::vector<std::string>{"localhost", "127.0.0.1", "ip6-localhost", "ip6-loopback", "::1"};

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  ns["_get_logger"] = m.attr("get_logger");
  // The process's configuration, read without upgrading the file. Handed out
  // as ZorvConfig() does (its holder never deletes), so both give one object.
  m.def(
      "get_zorv_config", [] { return &ZorvConfig::instance(/*upgrade_config=*/false); },
      py::return_value_policy::take_ownership);
  ns["_get_zorv_config"] = m.attr("get_zorv_config");
  ns["_ServiceClient"] = m.attr("ServiceClient");
  ns["_ZORV_CA_CERT_FILE"] = kZorvCaCertFile;
  ns["_backend_manager_user_agent"] = py::cpp_function([] {
    return fmt::format("BackendManager/{}/{}", kLibraryVersion, program_invocation_short_name);
  });
  exec_source("zorv/_service_extras.py", ns);
  for (const char* name : {"CallbackThread", "BackendManager"}) m.attr(name) = ns[name];

  m.def("is_local_address", &is_local_address, py::arg("address"),
        py::call_guard<py::gil_scoped_release>());

  m.def("isEnabledForTrace", &isEnabledForTrace);
  m.def("websocket_trace", &websocket_trace, py::arg("text"));
  m.def("websocket_dump", &websocket_dump, py::arg("title"), py::arg("text"));

  using Client = ServiceClient;
  py::class_<Client, std::shared_ptr<Client>> cls(py::object(m.attr("ServiceClient")));
  cls.def_static("certs_from_pem", &Client::certs_from_pem, py::arg("text"))
      .def("read_ca_cert_file", &Client::read_ca_cert_file, py::arg("with_lock") = true,
           py::call_guard<py::gil_scoped_release>())
      .def("write_ca_cert_file", &Client::write_ca_cert_file, py::arg("certs"), py::kw_only(),
           py::arg("force") = false, py::arg("with_lock") = true,
           py::call_guard<py::gil_scoped_release>())
      .def("get_zorv_ca_certs", &Client::get_zorv_ca_certs, py::arg("with_lock") = true,
           py::call_guard<py::gil_scoped_release>());
}

}  // namespace zorv::python
