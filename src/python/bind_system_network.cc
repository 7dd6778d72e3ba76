// Network helpers, DHCP leases, the throughput counter and share mounts in
// the scripting package.
#include <pybind11/stl.h>

#include "python/module.h"
#include "python/value_cast.h"
#include "system/mount/mount.h"
#include "system/network/network.h"
#include "system/network/performance_counter.h"

namespace zorv::python {

namespace {

std::optional<std::string> optional_text(py::handle h) {
  if (h.is_none()) return std::nullopt;
  return py::str(h).cast<std::string>();
}

}  // namespace

void init_area_system_network(py::module_& m) {
  using namespace zorv::system;
  auto release = py::call_guard<py::gil_scoped_release>();
  m.def("getHostname", &getHostname, release);
  m.def("getFQDN", &getFQDN, release);
  m.def("getKernelParams", &getKernelParams, release);
  m.def("getEthernetDevices", &getEthernetDevices, release);
  m.def("getNetworkInterfaces", &getNetworkInterfaces, release);
  m.def("getNetworkDeviceConfig", &getNetworkDeviceConfig, py::arg("device"), release);
  m.def("getDefaultNetworkInterfaceName", &getDefaultNetworkInterfaceName, release);
  m.def("getDHCPResult", &getDHCPResult, py::arg("device"),
        py::arg("leasesFile") = std::string(kDefaultLeasesFile), release);
  m.def(
      "configureInterface",
      [](const std::string& device, const std::string& address, py::object netmask) {
        auto mask = optional_text(netmask);
        py::gil_scoped_release r;
        configureInterface(device, address, mask);
      },
      py::arg("device"), py::arg("address"), py::arg("netmask") = py::none());
  m.def(
      "ifconfig",
      [](const std::string& device, const std::string& address, py::object netmask) {
        auto mask = optional_text(netmask);
        py::gil_scoped_release r;
        ifconfig(device, address, mask);
      },
      py::arg("device"), py::arg("address"), py::arg("netmask") = py::none());
  m.def("getLocalFqdn", &getLocalFqdn, release);
  m.def(
      "getNetworkConfiguration",
      [](py::object ipAddress) {
        auto ip = optional_text(ipAddress);
        py::gil_scoped_release r;
        return getNetworkConfiguration(ip);
      },
      py::arg("ipAddress") = py::none());
  m.def("getSystemProxySetting", &getSystemProxySetting);

  py::class_<NetworkPerformanceCounter>(m, "NetworkPerformanceCounter")
      .def(py::init<std::string>(), py::arg("interface"))
      .def("getBytesInPerSecond", &NetworkPerformanceCounter::getBytesInPerSecond)
      .def("getBytesOutPerSecond", &NetworkPerformanceCounter::getBytesOutPerSecond)
      .def("stop", &NetworkPerformanceCounter::stop, release)
      .def("is_alive", &NetworkPerformanceCounter::running)
      .def_property_readonly("interface", &NetworkPerformanceCounter::interface);

  m.def(
      "mount",
      [](const std::string& dev, const std::string& mountpoint, py::kwargs options) {
        Value opts = Value::map();
        for (auto item : options)
          opts[py::str(item.first).cast<std::string>()] = to_value(item.second);
        py::gil_scoped_release r;
        mount(dev, mountpoint, opts);
      },
      py::arg("dev"), py::arg("mountpoint"));
  m.def("umount", &umount, py::arg("devOrMountpoint"), py::arg("max_attempts") = 10, release);
  m.def("is_mounted", &is_mounted, py::arg("devOrMountpoint"), release);
  m.def(
      "rclone_mount",
      [](const std::string& dev, const std::string& mountpoint, py::object options) {
        Value opts = options.is_none() ? Value::map() : to_value(options);
        py::gil_scoped_release r;
        rclone_mount(dev, mountpoint, opts);
      },
      py::arg("dev"), py::arg("mountpoint"), py::arg("options") = py::none());
}

}  // namespace zorv::python
