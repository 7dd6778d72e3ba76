// Network information for scripts: the records are Python dataclasses whose
// address fields are the standard library's ipaddress objects.
#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "foundation/network/network_info.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

constexpr const char* kNetworkPython = R"PY(
import dataclasses as _dataclasses
import ipaddress as _ipaddress
import typing as _typing


@_dataclasses.dataclass
class NetworkInterface:
    family: int
    name: str
    address: _typing.Any
    netmask: _typing.Any = None
    broadcast: _typing.Any = None
    prefixlen: _typing.Optional[int] = None
    mac_address: _typing.Optional[str] = None
    is_loopback: bool = False
    is_link_local: bool = False


@_dataclasses.dataclass
class NetworkRoute:
    family: int
    interface_name: str
    gateway: _typing.Any
    destination: _typing.Any = None
    is_default: bool = False


@_dataclasses.dataclass
class DNSNameserver:
    family: int
    address: _typing.Any


@_dataclasses.dataclass
class NetworkInfo:
    interfaces: list = _dataclasses.field(default_factory=list)
    routes: list = _dataclasses.field(default_factory=list)
    dns_nameservers: list = _dataclasses.field(default_factory=list)
    search_domains: list = _dataclasses.field(default_factory=list)


def _ip(text):
    return None if text is None else _ipaddress.ip_address(text)


def get_network_info(*, include_link_local=True):
    raw = _network_info(bool(include_link_local))
    return NetworkInfo(
        interfaces=[
            NetworkInterface(
                family=i["family"], name=i["name"], address=_ip(i["address"]),
                netmask=_ip(i["netmask"]), broadcast=_ip(i["broadcast"]),
                prefixlen=i["prefixlen"], mac_address=i["mac_address"],
                is_loopback=i["is_loopback"], is_link_local=i["is_link_local"])
            for i in raw["interfaces"]],
        routes=[
            NetworkRoute(
                family=r["family"], interface_name=r["interface_name"],
                gateway=_ip(r["gateway"]),
                destination=None if r["destination"] is None
                else _ipaddress.ip_network(r["destination"]),
                is_default=r["is_default"])
            for r in raw["routes"]],
        dns_nameservers=[DNSNameserver(family=d["family"], address=_ip(d["address"]))
                         for d in raw["dns_nameservers"]],
        search_domains=list(raw["search_domains"]))
)PY";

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

ZORV_PYTHON_BINDINGS(kLayerFoundation, "network") {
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
  py::exec(kNetworkPython, ns);
  for (const char* name :
       {"NetworkInterface", "NetworkRoute", "DNSNameserver", "NetworkInfo", "get_network_info"}) {
    py::object item = ns[name];
    if (py::hasattr(item, "__module__")) item.attr("__module__") = m.attr("__name__");
    m.attr(name) = item;
  }
}

}  // namespace zorv::python
