// Which Linux distribution runs here, the host's names and IPv4 settings,
// and the service names of the DHCP server and Samba. The caches are
// process-wide and locked; safe from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/value.h"

namespace zorv::system {

using DistributionInformation = std::tuple<std::string, std::string, std::string>;

class Distribution {
 public:
  // (name, version text, codename), or nullopt for the running system.
  explicit Distribution(std::optional<DistributionInformation> distribution_information = {});
  std::string distribution;  // the name, trimmed
  std::string version_text;
  std::string id;  // codename
  std::string hostname;
  std::string kernel;
  std::string detailedVersion;
  std::string arch;
  std::string distributor;
  // The version as integers ("7.9-errata" in quotes gives (7, 9)). Throws
  // ValueError for a non-numeric piece.
  std::vector<int64_t> version() const;
  std::string str() const;
  std::string repr() const;
};

// (name, version, codename) of the running system from its os-release file.
DistributionInformation running_distribution();
// The distributor id: lsb-release data, else `lsb_release -i`; once per process.
std::string distributor_id();

class SysInfo {
 public:
  SysInfo();
  std::string hostname() const;
  std::string fqdn() const;
  std::string domainname() const;
  std::string distribution() const { return distribution_.distribution; }
  std::vector<int64_t> sysVersion() const { return distribution_.version(); }
  std::string distributionId() const { return distribution_.id; }
  std::string ipAddress() const;
  Value hardwareAddress() const;
  std::string netmask() const;
  std::string broadcast() const;
  std::string subnet() const;
  const Distribution& distribution_object() const { return distribution_; }

 private:
  Distribution distribution_;
};

bool _checkForDistribution(const std::string& name);
bool isCentOS();
bool isDebian();
bool isRHEL();
bool isUbuntu();
bool isUCS();
bool isOpenSUSE();
bool isSLES();

std::string locateDHCPDConfig(const std::optional<std::string>& default_value = {});
std::string locateDHCPDInit(const std::optional<std::string>& default_value = {});
std::string getDHCPDRestartCommand(const std::optional<std::string>& default_value = {});
Value getDHCPServiceName();
std::string getSambaServiceName(const std::optional<std::string>& default_value = {},
                                bool staticFallback = true);
// Service names from `systemctl list-unit-files`, or from the given lines.
std::set<std::string> getServiceNames(const std::vector<std::string>& _serviceStatusOutput = {});
// Forget the cached service names (tests).
void clear_service_name_caches();
// Lets tests replace the running system's distribution.
void set_distribution_override(std::optional<DistributionInformation> info);

}  // namespace zorv::system
