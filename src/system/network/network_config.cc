// The local network configuration: address, mask, subnet and broadcast.
#include <fmt/format.h>
#include <netdb.h>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/network/ip_address.h"
#include "system/internal/text.h"
#include "system/network/network.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

bool restricted(const std::string& address) {
  std::string first = split(address, '.')[0];
  return first == "127" || first == "169";
}

}  // namespace

std::string resolve_ipv4(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) throw OSError(rc, ::gai_strerror(rc));
  std::string text = IpAddress::of_sockaddr(result->ai_addr)->compressed();
  ::freeaddrinfo(result);
  return text;
}

std::pair<std::string, std::string> subnet_and_broadcast(const std::string& address,
                                                         const std::string& netmask) {
  auto a = split(address, '.');
  auto m = split(netmask, '.');
  if (a.size() != 4 || m.size() != 4) throw ValueError("Bad address or netmask");
  std::string subnet, broadcast;
  for (int i = 0; i < 4; ++i) {
    int ai = std::stoi(a[i]), mi = std::stoi(m[i]);
    subnet += (i ? "." : "") + std::to_string(ai & mi);
    broadcast += (i ? "." : "") + std::to_string(ai | (mi ^ 255));
  }
  return {subnet, broadcast};
}

std::string getLocalFqdn() {
  std::string fqdn;
  try {
    fqdn = legacy::getfqdn();
  } catch (const ValueError&) {
    fqdn = getFQDN();
  }
  try {
    return forceFqdn(Value(fqdn));
  } catch (const ValueError&) {
    throw ValueError(
        fmt::format("Failed to get fully qualified domain name. Value '{}' is invalid.", fqdn));
  }
}

Value getNetworkConfiguration(const std::optional<std::string>& ipAddress) {
  Value config = Value::map({{"hardwareAddress", Value("")},
                             {"ipAddress", Value("")},
                             {"broadcast", Value("")},
                             {"subnet", Value("")}});
  std::string fqdn;
  std::string address;
  if (ipAddress) {
    address = *ipAddress;
  } else {
    try {
      fqdn = getLocalFqdn();
      address = resolve_ipv4(fqdn);
    } catch (const std::exception& e) {
      logger().warning("Failed to get ip address: {}", e.what());
      return config;
    }
  }
  if (!address.empty() && restricted(address)) {
    logger().info("Not using IP {} because of restricted network block.", address);
    address.clear();
  }
  std::string netmask;
  for (const auto& device : getEthernetDevices()) {
    Value dc = getNetworkDeviceConfig(device);
    const Value& ip = dc["ipAddress"];
    if (!ip.is_string() || restricted(ip.as_string())) continue;
    if (address.empty()) address = ip.as_string();
    if (ip.as_string() == address) {
      if (dc["netmask"].is_string()) netmask = dc["netmask"].as_string();
      config["hardwareAddress"] = dc["hardwareAddress"];
      break;
    }
  }
  if (address.empty()) {
    if (!fqdn.empty()) logger().warning("Failed to get a valid ip address for fqdn '{}'", fqdn);
    return config;
  }
  config["ipAddress"] = Value(address);
  if (netmask.empty()) netmask = "255.255.255.0";
  config["netmask"] = Value(netmask);
  auto [subnet, broadcast] = subnet_and_broadcast(address, netmask);
  config["subnet"] = Value(subnet);
  config["broadcast"] = Value(broadcast);
  return config;
}

}  // namespace zorv::system
