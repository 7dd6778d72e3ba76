#include "system/distribution/distribution.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"
#include "system/internal/coerce.h"
#include "system/internal/text.h"
#include "system/network/network.h"
#include "system/process/execute.h"
#include "system/system_paths.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

struct Caches {
  Mutex mutex;
  std::optional<std::string> distributor ZORV_GUARDED_BY(mutex);
  std::optional<DistributionInformation> override_info ZORV_GUARDED_BY(mutex);
};

Caches& caches() {
  static Caches* c = new Caches;
  return *c;
}

std::string unquote(std::string v) {
  v = trim(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// KEY=value lines of an os-release style file.
std::optional<std::string> release_value(const std::string& path, const std::string& key) {
  try {
    for (const auto& line : read_lines(path)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && trim(line.substr(0, eq)) == key)
        return unquote(line.substr(eq + 1));
    }
  } catch (const OSError&) {
  }
  return std::nullopt;
}

}  // namespace

DistributionInformation running_distribution() {
  {
    MutexLock lock(caches().mutex);
    if (caches().override_info) return *caches().override_info;
  }
  std::string path = system_path(SystemPath::kOsRelease);
  return {release_value(path, "NAME").value_or(""), release_value(path, "VERSION_ID").value_or(""),
          release_value(path, "VERSION_CODENAME").value_or("")};
}

void set_distribution_override(std::optional<DistributionInformation> info) {
  MutexLock lock(caches().mutex);
  caches().override_info = std::move(info);
}

std::string distributor_id() {
  {
    MutexLock lock(caches().mutex);
    if (caches().distributor) return *caches().distributor;
  }
  std::string id = release_value(system_path(SystemPath::kLsbRelease), "DISTRIB_ID").value_or("");
  if (id.empty()) {
    try {
      auto lines = execute_argv({which("lsb_release"), "-i"});
      if (!lines.empty() && lines[0].find(':') != std::string::npos)
        id = trim(lines[0].substr(lines[0].find(':') + 1));
    } catch (const std::exception& e) {
      logger().debug("Failed to get distributor id: {}", e.what());
    }
  }
  MutexLock lock(caches().mutex);
  caches().distributor = id;
  return id;
}

Distribution::Distribution(std::optional<DistributionInformation> info) {
  auto [name, version, codename] = info ? *info : running_distribution();
  distribution = trim(name);
  version_text = version;
  id = codename;
  struct utsname u;
  if (::uname(&u) == 0) {
    hostname = u.nodename;
    kernel = u.release;
    detailedVersion = u.version;
    arch = u.machine;
  }
  distributor = distributor_id();
}

std::vector<int64_t> Distribution::version() const {
  std::string text = version_text;
  if (text.find("errata") != std::string::npos) {
    std::string stripped;
    for (char c : text)
      if (c != '"') stripped += c;
    text = stripped.substr(0, stripped.find('-'));
  }
  std::vector<int64_t> out;
  for (const auto& piece : split(text, '.')) {
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos)
      throw ValueError(
          fmt::format("invalid literal for int() with base 10: {}", py_repr_string(piece)));
    out.push_back(std::stoll(piece));
  }
  return out;
}

std::string Distribution::str() const {
  return fmt::format("{} {} {}", distribution, version_text, id);
}

std::string Distribution::repr() const {
  return fmt::format("Distribution(distribution_information=('{}', '{}', '{}'))", distribution,
                     version_text, id);
}

// ---- SysInfo ----

SysInfo::SysInfo() : distribution_() {}

std::string SysInfo::hostname() const {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) OSError::raise(errno);
  std::string h = name;
  return forceHostname(Value(h.substr(0, h.find('.'))));
}

std::string SysInfo::fqdn() const { return getFQDN(); }

std::string SysInfo::domainname() const {
  std::string f = fqdn();
  size_t dot = f.find('.');
  return forceDomain(Value(dot == std::string::npos ? std::string() : f.substr(dot + 1)));
}

std::string SysInfo::ipAddress() const { return force_ipv4(resolve_ipv4(hostname())); }

namespace {

// The configuration of the Ethernet device that carries `address`.
Value device_for(const std::string& address) {
  for (const auto& device : getEthernetDevices()) {
    Value config = getNetworkDeviceConfig(device);
    const Value& ip = config["ipAddress"];
    if (!ip.is_string()) continue;
    std::string first = split(ip.as_string(), '.')[0];
    if (first == "127" || first == "169") continue;
    if (ip.as_string() == address) return config;
  }
  return Value();
}

}  // namespace

Value SysInfo::hardwareAddress() const {
  Value config = device_for(ipAddress());
  if (config.is_null() || !config["hardwareAddress"].is_string()) return Value();
  return Value(forceHardwareAddress(config["hardwareAddress"]));
}

std::string SysInfo::netmask() const {
  Value config = device_for(ipAddress());
  if (config.is_null() || !config["netmask"].is_string()) return "255.255.255.0";
  return forceNetmask(config["netmask"]);
}

std::string SysInfo::broadcast() const {
  return subnet_and_broadcast(ipAddress(), netmask()).second;
}

std::string SysInfo::subnet() const { return subnet_and_broadcast(ipAddress(), netmask()).first; }

}  // namespace zorv::system
