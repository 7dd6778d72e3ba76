# The network facts as Python records, over the native _network_info.
# Run by src/python/bind_network.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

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
