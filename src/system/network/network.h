// Network helpers of the system layer: host names, the older kernel
// command-line reader, Ethernet devices with their addresses, gateway and PCI
// ids, the default interface, DHCP lease values, setting an IPv4 address and
// the local network configuration. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/value.h"
#include "system/system_paths.h"

namespace zorv::system {

std::string getHostname();
std::string getFQDN();
// Map of "/proc/cmdline": keys lower-cased, a=b=c gives a the value b.
Value getKernelParams();
std::vector<std::string> getEthernetDevices();
// Map with device, hardwareAddress, ipAddress, broadcast, netmask, gateway,
// vendorId, deviceId (null where nothing was found).
Value getNetworkDeviceConfig(const std::string& device);
Value getNetworkInterfaces();
// The first Ethernet device with a gateway, or null.
Value getDefaultNetworkInterfaceName();
// Values of the last lease for `device` (keys merged over the leases), or
// the output of `pump` when the leases file does not exist.
Value getDHCPResult(const std::string& device, const std::string& leasesFile = kDefaultLeasesFile);
// The lease parser on lines already read (for tests and the reader above).
Value parse_dhcp_leases(const std::vector<std::string>& lines, const std::string& device);
void configureInterface(const std::string& device, const std::string& address,
                        const std::optional<std::string>& netmask = std::nullopt);
// Deprecated name of configureInterface.
void ifconfig(const std::string& device, const std::string& address,
              const std::optional<std::string>& netmask = std::nullopt);
std::string getLocalFqdn();
// Map with hardwareAddress, ipAddress, broadcast, subnet (and netmask).
Value getNetworkConfiguration(const std::optional<std::string>& ipAddress = std::nullopt);
// Subnet and broadcast from an address and a mask, dotted.
std::pair<std::string, std::string> subnet_and_broadcast(const std::string& address,
                                                         const std::string& netmask);
Value getSystemProxySetting();
// The first IPv4 address the resolver gives for `name`. Throws OSError.
std::string resolve_ipv4(const std::string& name);

}  // namespace zorv::system
