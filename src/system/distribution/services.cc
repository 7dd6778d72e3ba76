// Distribution tests and the DHCP server and Samba look-ups.
#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/threads/mutex.h"
#include "system/distribution/distribution.h"
#include "system/internal/text.h"
#include "system/process/execute.h"
#include "system/system_paths.h"

namespace zorv::system {

namespace {

using namespace internal;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

Mutex cache_mutex;
std::optional<std::string> dhcp_service_cache ZORV_GUARDED_BY(cache_mutex);
std::optional<std::string> samba_service_cache ZORV_GUARDED_BY(cache_mutex);

bool os_release_contains(const std::string& needle) {
  try {
    for (const auto& line : read_lines(system_path(SystemPath::kOsRelease)))
      if (lower(line).find(needle) != std::string::npos) return true;
  } catch (const OSError&) {
  }
  return false;
}

std::optional<std::string> first_existing(const std::vector<const char*>& names) {
  for (const char* n : names) {
    std::string p = system_path(SystemLayerPath::kEtc) + n;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return std::nullopt;
}

const std::vector<const char*> kDhcpdInits = {"/init.d/dhcpd", "/init.d/isc-dhcp-server",
                                              "/init.d/dhcp3-server"};

}  // namespace

bool _checkForDistribution(const std::string& name) {
  try {
    return lower(SysInfo().distribution()).find(lower(name)) != std::string::npos;
  } catch (const std::exception& e) {
    logger().debug("Failed to check for Distribution: {}", e.what());
    return false;
  }
}

bool isCentOS() {
  return _checkForDistribution("CentOS") || _checkForDistribution("Rocky Linux") ||
         _checkForDistribution("AlmaLinux");
}
bool isDebian() { return _checkForDistribution("Debian"); }
bool isRHEL() { return _checkForDistribution("Red Hat Enterprise Linux"); }
bool isUbuntu() { return _checkForDistribution("Ubuntu") || _checkForDistribution("Zorin OS"); }
bool isUCS() {
  return _checkForDistribution("Univention") ||
         lower(Distribution().distributor).find("univention") != std::string::npos;
}
bool isOpenSUSE() { return os_release_contains("opensuse"); }
bool isSLES() { return os_release_contains("suse linux enterprise server"); }

std::string locateDHCPDConfig(const std::optional<std::string>& default_value) {
  if (auto p = first_existing({"/dhcpd.conf", "/dhcp/dhcpd.conf", "/dhcp3/dhcpd.conf"})) return *p;
  if (default_value) return *default_value;
  throw RuntimeError("Could not locate dhcpd.conf.");
}

std::string locateDHCPDInit(const std::optional<std::string>& default_value) {
  if (auto p = first_existing(kDhcpdInits)) return *p;
  if (default_value) return *default_value;
  throw RuntimeError("Could not locate dhcpd init file.");
}

std::set<std::string> getServiceNames(const std::vector<std::string>& given) {
  std::vector<std::string> lines = given;
  if (lines.empty()) lines = execute_argv({which("systemctl"), "list-unit-files"});
  std::set<std::string> names;
  auto name_char = [](char c) { return ascii_isalnum(c) || c == '_' || c == '-' || c == '@'; };
  for (const auto& raw : lines) {
    std::string line = trim(raw);
    for (size_t i = 0; i < line.size(); ++i) {
      if (!name_char(line[i]) || (i > 0 && name_char(line[i - 1]))) continue;
      size_t end = i;
      while (end < line.size() && name_char(line[end])) ++end;
      if (line.compare(end, 8, ".service") == 0) {
        names.insert(line.substr(i, end - i));
        break;
      }
    }
  }
  std::string listing;
  for (const auto& n : names) listing += (listing.empty() ? "" : ", ") + py_repr_string(n);
  logger().debug("Found the following services: {{{}}}", listing);
  return names;
}

Value getDHCPServiceName() {
  {
    MutexLock lock(cache_mutex);
    if (dhcp_service_cache) return Value(*dhcp_service_cache);
  }
  try {
    auto names = getServiceNames();
    for (const char* candidate : {"dhcpd", "univention-dhcp", "isc-dhcp-server", "dhcp3-server"}) {
      if (names.count(candidate)) {
        MutexLock lock(cache_mutex);
        dhcp_service_cache = candidate;
        return Value(candidate);
      }
    }
  } catch (const std::exception& e) {
    logger().debug("Failed to get DHCP service name: {}", e.what());
  }
  return Value();
}

std::string getDHCPDRestartCommand(const std::optional<std::string>& default_value) {
  Value name = getDHCPServiceName();
  if (name.is_string()) {
    try {
      return which("service") + " " + name.as_string() + " restart";
    } catch (const std::exception& e) {
      logger().debug("Ooops, getting the path to service failed: {}", e.what());
    }
  }
  if (auto init = first_existing(kDhcpdInits)) return *init + " restart";
  if (default_value) {
    logger().debug(
        "Could not find dhcpd restart command but default is given. Making use of default: {}",
        *default_value);
    return *default_value;
  }
  throw RuntimeError("Could not find DHCPD restart command.");
}

std::string getSambaServiceName(const std::optional<std::string>& default_value,
                                bool staticFallback) {
  {
    MutexLock lock(cache_mutex);
    if (samba_service_cache) return *samba_service_cache;
  }
  Distribution distribution;
  auto remember = [](const std::string& name) {
    MutexLock lock(cache_mutex);
    samba_service_cache = name;
    return name;
  };
  if (trim(distribution.distribution) == "SUSE Linux Enterprise Server") return remember("smb");
  auto names = getServiceNames();
  for (const char* candidate : {"samba", "smb", "smbd"})
    if (names.count(candidate)) return remember(candidate);
  if (staticFallback) {
    std::string name = lower(distribution.distribution);
    if (name == "debian") {
      auto version = distribution.version();
      return !version.empty() && version[0] == 6 ? "samba" : "smbd";
    }
    if (name == "ubuntu") return "smbd";
    if (name == "opensuse" || name == "centos" || name == "red hat enterprise linux server")
      return "smb";
  }
  if (default_value) return *default_value;
  throw RuntimeError("Could not get samba service name.");
}

void clear_service_name_caches() {
  MutexLock lock(cache_mutex);
  dhcp_service_cache.reset();
  samba_service_cache.reset();
}

}  // namespace zorv::system
