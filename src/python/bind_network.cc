// Network information for scripts: the records are Python dataclasses whose
// address fields are the standard library's ipaddress objects.
#include <pybind11/stl.h>

#include "foundation/network/network_info.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

Value optional_address(const std::optional<IpAddress>& a) {
  return a ? Value(a->compressed()) : Value();
}

Value network_info_value(bool include_link_local) {
  NetworkInfo info = get_network_info(include_link_local);
  std::vector<Value> interfaces, routes, servers, domains;
  for (const auto& i : info.interfaces) {
    interfaces.push_back(Value::map({
        {"family", i.family},
        {"name", i.name},
        {"address", i.address.compressed()},
        {"netmask", optional_address(i.netmask)},
        {"broadcast", optional_address(i.broadcast)},
        {"prefixlen", i.prefixlen ? Value(*i.prefixlen) : Value()},
        {"mac_address", i.mac_address ? Value(*i.mac_address) : Value()},
        {"is_loopback", i.is_loopback},
        {"is_link_local", i.is_link_local},
    }));
  }
  for (const auto& r : info.routes) {
    routes.push_back(Value::map({
        {"family", r.family},
        {"interface_name", r.interface_name},
        {"gateway", r.gateway.compressed()},
        {"destination", r.destination ? Value(r.destination->compressed()) : Value()},
        {"is_default", r.is_default},
    }));
  }
  for (const auto& d : info.dns_nameservers) {
    servers.push_back(Value::map({{"family", d.family}, {"address", d.address.compressed()}}));
  }
  for (const auto& d : info.search_domains) domains.emplace_back(d);
  return Value::map({{"interfaces", Value(interfaces)},
                     {"routes", Value(routes)},
                     {"dns_nameservers", Value(servers)},
                     {"search_domains", Value(domains)}});
}

}  // namespace

void init_area_network(py::module_& m) {
  using py::arg;
  auto release = py::call_guard<py::gil_scoped_release>();
  m.def("_network_info", &network_info_value, arg("include_link_local"), release);
  m.def("get_fqdn", &get_fqdn, release);
  m.def("get_domain", &get_domain, release);
  m.def("get_hostnames", &get_hostnames, release);
  m.def(
      "_gethostbyaddr_with_timeout",
      [](const std::string& address, double timeout) {
        HostEntry e = _gethostbyaddr_with_timeout(address, timeout);
        return py::make_tuple(e.hostname, e.aliases, e.addresses);
      },
      arg("address"), arg("timeout"));

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  ns["_network_info"] = m.attr("_network_info");
  exec_source("zorv/_network.py", ns);
  for (const char* name :
       {"NetworkInterface", "NetworkRoute", "DNSNameserver", "NetworkInfo", "get_network_info"}) {
    py::object item = ns[name];
    if (py::hasattr(item, "__module__")) item.attr("__module__") = m.attr("__name__");
    m.attr(name) = item;
  }
}

}  // namespace zorv::python
