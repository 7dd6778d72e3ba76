// Host facts and network interfaces of the running Windows host, and the
// IP-helper network byte-rate counter. Safe from any thread; a counter's
// rates may be read from any thread while its own thread samples.
#pragma once

#include <iphlpapi.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorv::system::win {

// "x64" for a 32-bit process on 64-bit Windows (WOW64), else "x86".
std::string getArchitecture();
// "drovanek-{os}-{arch}-glb" for the running Windows version.
std::string getZorvHotfixName();
// The running version as the kernel reports it (not the compatibility one).
std::pair<unsigned, unsigned> windows_version();
std::string getHostname();
std::string getFQDN();
// The twelve version-resource strings of a PE file (empty when missing).
std::map<std::string, std::string> getFileVersionInfo(const std::string& filename);
std::string getSystemDrive();

// One adapter record of GetAdaptersInfo, its texts as the platform gives them.
struct AdapterRecord {
  std::string AdapterName;
  std::string Description;
  std::string Address;  // hardware address, "aa:bb:..."
  unsigned long Index = 0;
  unsigned Type = 0;
  bool DhcpEnabled = false;
  std::vector<std::string> IpAddressList;  // "address/mask" pairs as dotted texts
  std::vector<std::string> GatewayList;
  std::string DhcpServer;
};
// Every adapter, padded with empty records to at least 10. RuntimeError
// "Failed to get network interfaces: {err}".
std::vector<AdapterRecord> getNetworkInterfaces();
// The description of the first adapter with a gateway.
std::optional<std::string> getDefaultNetworkInterfaceName();
// No proxy detection on Windows.
inline std::optional<std::string> getSystemProxySetting() { return std::nullopt; }

// The interface rows of GetIfTable: description and octet counters.
struct InterfaceRow {
  std::string description;
  unsigned long in_octets = 0;
  unsigned long out_octets = 0;
};
std::vector<InterfaceRow> interface_rows();

// Bytes per second in and out of one interface, sampled every second on the
// counter's own thread (IP helper). Throws RuntimeError "No network
// interfaces found while searching for interface '{interface}'" and
// ValueError "Network interface '{interface}' not found".
class NetworkPerformanceCounter {
 public:
  explicit NetworkPerformanceCounter(const std::string& interface_name);
  ~NetworkPerformanceCounter();
  NetworkPerformanceCounter(const NetworkPerformanceCounter&) = delete;
  NetworkPerformanceCounter& operator=(const NetworkPerformanceCounter&) = delete;
  double getBytesInPerSecond() const { return in_rate_; }
  double getBytesOutPerSecond() const { return out_rate_; }
  const std::string& interface_name() const { return interface_; }
  void stop();

 private:
  void sample(double seconds);
  std::string interface_;
  std::atomic<double> in_rate_{0}, out_rate_{0};
  std::atomic<bool> stopped_{false};
  unsigned long last_in_ = 0, last_out_ = 0;
  HANDLE wake_ = nullptr;
  std::thread thread_;
};

}  // namespace zorv::system::win
