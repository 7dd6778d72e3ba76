#include "system/windows/host_facts_win.h"

#include <chrono>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"
#include "system/win/host_facts.h"
#include "system/win/log.h"
#include "system/win/output.h"
#include "system/win/version_info.h"

namespace zorv::system::win {

using win32::throw_last_error;
using win32::throw_win_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

constexpr const char* kVersionKeys[] = {"CompanyName",     "SpecialBuild",    "Comments",
                                        "FileDescription", "FileVersion",     "InternalName",
                                        "LegalCopyright",  "LegalTrademarks", "OriginalFilename",
                                        "PrivateBuild",    "ProductName",     "ProductVersion"};

std::vector<std::string> address_chain(const IP_ADDR_STRING* a, bool with_mask) {
  std::vector<std::string> out;
  for (; a; a = a->Next) {
    std::string text = a->IpAddress.String;
    if (with_mask) text += "/" + std::string(a->IpMask.String);
    out.push_back(text);
  }
  return out;
}

}  // namespace

std::string getArchitecture() {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) {
    log(LogLevel::kError, "Error determining OS-Architecture: '{}'; returning default: 'x86'",
        win32::error_text(GetLastError()));
    return "x86";
  }
  return wow64 ? "x64" : "x86";
}

std::pair<unsigned, unsigned> windows_version() {
  // GetVersionEx answers with the version the program is declared for; the
  // kernel's own call tells the truth.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  auto get = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (!get || get(&info) != 0) throw_last_error("RtlGetVersion");
  return {info.dwMajorVersion, info.dwMinorVersion};
}

std::string getZorvHotfixName() {
  auto [major, minor] = windows_version();
  return hotfix_name(major, minor, getArchitecture());
}

std::string getHostname() { return ascii_lower(win32::computer_name()); }

std::string getFQDN() {
  wchar_t name[512];
  DWORD size = 512;
  std::string resolver;
  if (GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size)) {
    resolver = to_utf8(std::wstring_view(name, size));
  }
  return fqdn_from(win32::computer_name(), resolver);
}

std::map<std::string, std::string> getFileVersionInfo(const std::string& filename) {
  std::map<std::string, std::string> info;
  for (const char* key : kVersionKeys) info[key] = "";
  std::wstring path = to_wide(filename);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<char> data(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
    DWORD error = GetLastError();
    if (error == ERROR_RESOURCE_DATA_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND) {
      log(LogLevel::kWarning, "Could not find file version info in file {}", filename);
    } else {
      log(LogLevel::kWarning, "File {} is not a valid PE file", filename);
    }
    return info;
  }
  info = version_strings(std::string_view(data.data(), data.size()));
  std::string shown;
  for (const auto& [k, v] : info)
    shown += (shown.empty() ? "" : ", ") + py_repr(k) + ": " + py_repr(v);
  log(LogLevel::kDebug, "File version info for '{}': {{{}}}", filename, shown);
  return info;
}

std::string getSystemDrive() {
  wchar_t drive[64];
  DWORD n = GetEnvironmentVariableW(L"SystemDrive", drive, 64);
  if (n == 0 || n >= 64) return "c:";
  return to_utf8(std::wstring_view(drive, n));
}

std::vector<AdapterRecord> getNetworkInterfaces() {
  std::vector<AdapterRecord> records;
  try {
    // The buffer is sized from the platform's answer: a fixed room for ten
    // adapters would leave every record empty on hosts with more.
    ULONG size = 10 * sizeof(IP_ADAPTER_INFO);
    std::vector<char> buffer(size);
    DWORD rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
      buffer.resize(size);
      rc = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR && rc != ERROR_NO_DATA) throw_win_error("GetAdaptersInfo", rc);
    if (rc == NO_ERROR) {
      for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
        AdapterRecord r;
        r.AdapterName = a->AdapterName;
        r.Description = a->Description;
        for (UINT i = 0; i < a->AddressLength; ++i) {
          r.Address += fmt::format("{}{:02x}", i ? ":" : "", a->Address[i]);
        }
        r.Index = a->Index;
        r.Type = a->Type;
        r.DhcpEnabled = a->DhcpEnabled != 0;
        r.IpAddressList = address_chain(&a->IpAddressList, true);
        r.GatewayList = address_chain(&a->GatewayList, false);
        r.DhcpServer = a->DhcpServer.IpAddress.String;
        records.push_back(std::move(r));
      }
    }
  } catch (const std::exception& e) {
    log(LogLevel::kError, "Failed to get network interfaces: {}", e.what());
    throw RuntimeError(std::string("Failed to get network interfaces: ") + e.what());
  }
  if (records.size() < 10) records.resize(10);
  return records;
}

std::optional<std::string> getDefaultNetworkInterfaceName() {
  for (const auto& r : getNetworkInterfaces()) {
    if (!r.GatewayList.empty() && !r.GatewayList.front().empty() &&
        r.GatewayList.front() != "0.0.0.0") {
      return r.Description;
    }
  }
  return std::nullopt;
}

std::vector<InterfaceRow> interface_rows() {
  // Sized from the platform's answer: hosts commonly list more than 32 rows.
  ULONG size = 0;
  std::vector<char> buffer(sizeof(MIB_IFTABLE));
  size = static_cast<ULONG>(buffer.size());
  DWORD rc = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer.data()), &size, FALSE);
  if (rc == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    rc = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(buffer.data()), &size, FALSE);
  }
  if (rc != NO_ERROR) throw_win_error("GetIfTable", rc);
  std::vector<InterfaceRow> rows;
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    std::string description(reinterpret_cast<const char*>(row.bDescr),
                            strnlen(reinterpret_cast<const char*>(row.bDescr), row.dwDescrLen));
    rows.push_back({description, row.dwInOctets, row.dwOutOctets});
  }
  return rows;
}

NetworkPerformanceCounter::NetworkPerformanceCounter(const std::string& interface_name) {
  auto rows = interface_rows();
  if (rows.empty()) {
    throw RuntimeError("No network interfaces found while searching for interface '" +
                       interface_name + "'");
  }
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.description);
  auto choice = choose_interface(names, interface_name);
  if (!choice) throw ValueError("Network interface '" + interface_name + "' not found");
  interface_ = names[choice->index];
  log(LogLevel::kInfo, "NetworkPerformanceCounter: using interface '{}' match ratio ({})",
      interface_, py_float(choice->ratio));
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread([this] {
    auto last = std::chrono::steady_clock::now();
    bool first = true;
    // A failing sample ends the sampling; the rates keep their last values.
    try {
      while (!stopped_) {
        auto now = std::chrono::steady_clock::now();
        std::chrono::duration<double> delta = now - last;
        sample(first ? 1.0 : delta.count());
        first = false;
        last = now;
        WaitForSingleObject(wake_, 1000);
      }
    } catch (const std::exception& e) {
      log(LogLevel::kError, "NetworkPerformanceCounter: sampling ended: {}", e.what());
    }
  });
}

NetworkPerformanceCounter::~NetworkPerformanceCounter() {
  stop();
  if (thread_.joinable()) thread_.join();
  if (wake_) CloseHandle(wake_);
}

void NetworkPerformanceCounter::stop() {
  stopped_ = true;
  if (wake_) SetEvent(wake_);
}

void NetworkPerformanceCounter::sample(double seconds) {
  unsigned long in = 0, out = 0;
  for (const auto& r : interface_rows()) {
    if (r.description == interface_) {
      in = r.in_octets;
      out = r.out_octets;
      break;
    }
  }
  if (last_in_ != 0) {
    double rate = (static_cast<double>(in) - static_cast<double>(last_in_)) / seconds;
    in_rate_ = rate < 0 ? 0 : rate;
  }
  if (last_out_ != 0) {
    double rate = (static_cast<double>(out) - static_cast<double>(last_out_)) / seconds;
    out_rate_ = rate < 0 ? 0 : rate;
  }
  last_in_ = in;
  last_out_ = out;
}

}  // namespace zorv::system::win
