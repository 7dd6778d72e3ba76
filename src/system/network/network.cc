#include "system/network/network.h"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/network/ip_address.h"
#include "system/internal/coerce.h"
#include "system/internal/text.h"
#include "system/process/execute.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

constexpr const char* kEthernetPrefixes[] = {"eth", "ens", "eno", "tr", "br", "enp", "enx"};

std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  if (!in) OSError::raise(errno ? errno : ENOENT, path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string sockaddr_text(const sockaddr* sa) {
  auto address = IpAddress::of_sockaddr(sa);
  return address && address->family == kFamilyInet ? address->compressed() : std::string();
}

// A PCI id from sysfs, else from `udevadm info` (first line holding `key`).
Value hardware_id(const std::string& device, const char* file, const char* key, const char* what,
                  bool virtio) {
  auto format_id = [&](unsigned long number) {
    if (virtio) number += 4095;  // the virtio convention of this system: 4095, not 4096
    return Value(force_hardware_id(fmt::format("{:04x}", number), what));
  };
  try {
    std::string text = trim(read_first_line(system_path(SystemLayerPath::kSysClassNet) + "/" +
                                            device + "/device/" + file));
    Value id = format_id(std::stoul(text, nullptr, 16));
    logger().notice("device {} {} ID is {}", device, what, id.str());
    return id;
  } catch (const std::exception& e) {
    logger().debug("Failed to read {} id of {} from sysfs: {}", what, device, e.what());
  }
  try {
    for (const auto& line :
         execute_argv({which("udevadm"), "info",
                       system_path(SystemLayerPath::kSysClassNet) + "/" + device})) {
      if (line.find(key) == std::string::npos) continue;
      auto parts = split(line, '=');
      if (parts.size() < 2) break;
      return format_id(std::stoul(trim(parts[1]), nullptr, 16));
    }
  } catch (const std::exception& e) {
    logger().debug("Failed to get {} id of {} from udevadm: {}", what, device, e.what());
  }
  return Value();
}

}  // namespace

std::string getHostname() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) OSError::raise(errno);
  return forceHostname(Value(std::string(name)));
}

std::string getFQDN() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) OSError::raise(errno);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo* result = nullptr;
  std::string fqdn = name;
  if (::getaddrinfo(name, nullptr, &hints, &result) == 0) {
    if (result && result->ai_canonname) fqdn = result->ai_canonname;
    ::freeaddrinfo(result);
  }
  return lower(fqdn);
}

Value getKernelParams() {
  logger().debug("Reading /proc/cmdline");
  std::string path = system_path(SystemPath::kProcCmdline);
  std::string line;
  try {
    line = trim(read_first_line(path));
  } catch (const Exception& e) {
    throw OSError(fmt::format("Error reading '{}': {}", path, e.what()));
  }
  Value params = Value::map();
  for (const auto& word : split_ws(line)) {
    auto pieces = split(word, '=');
    std::string key = lower(trim(pieces[0]));
    params[key] = Value(pieces.size() > 1 ? trim(pieces[1]) : std::string());
  }
  return params;
}

std::vector<std::string> getEthernetDevices() {
  std::vector<std::string> devices;
  for (const auto& raw : read_lines(system_path(SystemLayerPath::kProcNetDev))) {
    std::string line = trim(raw);
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    std::string name = trim(line.substr(0, colon));
    for (const char* prefix : kEthernetPrefixes) {
      if (starts_with(name, prefix)) {
        logger().info("Found ethernet device: '{}'", name);
        devices.push_back(name);
        break;
      }
    }
  }
  return devices;
}

Value getNetworkDeviceConfig(const std::string& device) {
  if (device.empty()) throw ValueError("No device given");
  Value config = Value::map({{"device", Value(device)},
                             {"hardwareAddress", Value()},
                             {"ipAddress", Value()},
                             {"broadcast", Value()},
                             {"netmask", Value()},
                             {"gateway", Value()},
                             {"vendorId", Value()},
                             {"deviceId", Value()}});
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    logger().warning("Failed to get address info for device {}", device);
  } else {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || device != a->ifa_name) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        config["ipAddress"] = Value(sockaddr_text(a->ifa_addr));
        config["netmask"] = Value(sockaddr_text(a->ifa_netmask));
        std::string broadcast =
            (a->ifa_flags & IFF_BROADCAST) ? sockaddr_text(a->ifa_broadaddr) : std::string();
        config["broadcast"] = broadcast.empty() ? Value() : Value(broadcast);
      } else if (a->ifa_addr->sa_family == AF_PACKET) {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        std::string mac;
        for (int i = 0; i < ll->sll_halen; ++i)
          mac += fmt::format("{}{:02x}", i ? ":" : "", ll->sll_addr[i]);
        config["hardwareAddress"] = Value(mac);
      }
    }
    ::freeifaddrs(list);
  }
  // Gateway: the last "via A dev D" route of this device.
  for (const auto& raw : execute_argv({which("ip"), "route"})) {
    auto words = split_ws(lower(trim(raw)));
    for (size_t i = 0; i + 3 < words.size(); ++i) {
      if (words[i] != "via" || words[i + 2] != "dev") continue;
      auto gateway = IpAddress::parse(words[i + 1]);
      if (!gateway || gateway->family != kFamilyInet) continue;
      if (words[i + 3] == lower(device)) config["gateway"] = Value(gateway->compressed());
    }
  }
  Value vendor = hardware_id(device, "vendor", "VENDOR_ID", "vendor", false);
  config["vendorId"] = vendor;
  config["deviceId"] = hardware_id(device, "device", "MODEL_ID", "device",
                                   vendor.is_string() && vendor.as_string() == "1AF4");
  return config;
}

Value getNetworkInterfaces() {
  std::vector<Value> out;
  for (const auto& d : getEthernetDevices()) out.push_back(getNetworkDeviceConfig(d));
  return Value(std::move(out));
}

Value getDefaultNetworkInterfaceName() {
  for (const auto& d : getEthernetDevices()) {
    Value config = getNetworkDeviceConfig(d);
    if (config["gateway"].truthy()) {
      logger().info("Default network interface found: {}", d);
      return Value(d);
    }
  }
  logger().info("Default network interface not found");
  return Value();
}

void configureInterface(const std::string& device, const std::string& address,
                        const std::optional<std::string>& netmask) {
  std::string ip = force_ipv4(address);
  std::optional<std::string> mask;
  if (netmask && !netmask->empty()) mask = forceNetmask(Value(*netmask));
  std::string tool;
  try {
    tool = which("ifconfig");
  } catch (const CommandNotFoundException&) {
    std::string where = mask ? ip + "/" + *mask : ip;
    (void)execute_argv({which("ip"), "address", "add", where, "dev", device});
    return;
  }
  std::vector<std::string> argv = {tool, device, ip};
  if (mask) {
    argv.push_back("netmask");
    argv.push_back(*mask);
  }
  (void)execute_argv(argv);
}

void ifconfig(const std::string& device, const std::string& address,
              const std::optional<std::string>& netmask) {
  logger().warning("Method 'ifconfig' is deprecated. Use 'configureInterface' instead!");
  configureInterface(device, address, netmask);
}

Value getSystemProxySetting() {
  logger().notice("Not Implemented yet");
  return Value();
}

}  // namespace zorv::system
