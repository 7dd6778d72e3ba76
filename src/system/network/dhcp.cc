// DHCP lease values: Debian's dhclient leases file, or `pump -s -i` where
// there is none.
#include <fmt/format.h>
#include <sys/stat.h>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "system/internal/text.h"
#include "system/network/network.h"
#include "system/process/execute.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

enum class Take { kQuoted, kAfterSecondBlank, kAfterFirstBlank };

struct LeaseKey {
  const char* prefix;
  std::vector<const char*> keys;
  Take take;
};

const std::vector<LeaseKey>& lease_keys() {
  static const std::vector<LeaseKey> table = {
      {"filename ", {"bootfile", "filename"}, Take::kQuoted},
      {"option domain-name ", {"domain", "domain-name"}, Take::kQuoted},
      {"option domain-name-servers ",
       {"nameservers", "domain-name-servers"},
       Take::kAfterSecondBlank},
      {"fixed-address ", {"ip", "fixed-address"}, Take::kAfterFirstBlank},
      {"option host-name ", {"hostname", "host-name"}, Take::kQuoted},
      {"option subnet-mask ", {"netmask", "subnet-mask"}, Take::kAfterSecondBlank},
      {"option routers ", {"gateways", "routers"}, Take::kAfterSecondBlank},
      {"option netbios-name-servers ", {"netbios-name-servers"}, Take::kAfterSecondBlank},
      {"option dhcp-server-identifier ",
       {"bootserver", "dhcp-server-identifier"},
       Take::kAfterSecondBlank},
      {"renew ", {"renew"}, Take::kAfterFirstBlank},
      {"rebind ", {"rebind"}, Take::kAfterFirstBlank},
      {"expire ", {"expire"}, Take::kAfterFirstBlank},
  };
  return table;
}

std::string after_blanks(const std::string& line, int blanks) {
  size_t pos = 0;
  for (int i = 0; i < blanks; ++i) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  return line.substr(pos);
}

Value pump_result(const std::string& device) {
  Value result = Value::map();
  try {
    for (const auto& raw : execute_argv({which("pump"), "-s", "-i", device})) {
      std::string line = trim(raw);
      auto parts = split(line, ':');
      if (parts.size() < 2) {
        if (starts_with(line, "Boot server") || starts_with(line, "Next server")) {
          auto words = split_ws(line);
          if (words.size() < 3) throw IndexError("list index out of range");
          std::string key = lower(words[0] + words[1]);
          result[key] = Value(words[2]);
        }
        continue;
      }
      std::string key;
      for (char c : parts[0])
        if (c != ' ') key += c;
      auto words = split_ws(parts[1]);
      if (words.empty()) throw IndexError("list index out of range");
      result[lower(key)] = Value(words[0]);
    }
  } catch (const std::exception& e) {
    logger().warning("{}", e.what());
  }
  return result;
}

}  // namespace

Value parse_dhcp_leases(const std::vector<std::string>& lines, const std::string& device) {
  Value result = Value::map();
  std::string current;
  try {
    for (const auto& raw : lines) {
      std::string line = trim(raw);
      if (!line.empty() && line.back() == ';') line = trim(line.substr(0, line.size() - 1));
      if (starts_with(line, "interface ")) {
        auto name = between_quotes(line);
        if (!name) throw ValueError(fmt::format("No quoted interface name in '{}'", line));
        current = *name;
      }
      if (current != device) continue;
      for (const auto& k : lease_keys()) {
        if (!starts_with(line, k.prefix)) continue;
        std::string value;
        if (k.take == Take::kQuoted) {
          auto quoted = between_quotes(line);
          if (!quoted) throw ValueError(fmt::format("No quoted value in '{}'", line));
          value = trim(*quoted);
        } else {
          value = after_blanks(line, k.take == Take::kAfterSecondBlank ? 2 : 1);
        }
        for (const char* key : k.keys) result[key] = Value(value);
        break;
      }
    }
  } catch (const std::exception& e) {
    logger().warning("{}", e.what());
  }
  return result;
}

Value getDHCPResult(const std::string& device, const std::string& leasesFile) {
  if (device.empty()) throw ValueError("No device given");
  struct stat st;
  if (::stat(leasesFile.c_str(), &st) != 0) {
    logger().debug("Leases file {} does not exist.", leasesFile);
    logger().debug("Trying to use pump for getting dhclient info.");
    return pump_result(device);
  }
  return parse_dhcp_leases(read_lines(leasesFile), device);
}

}  // namespace zorv::system
