// Runs under Wine: host facts and network interfaces as Wine reports them.
#include "system/windows/host_facts_win.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"

namespace zorv::system::win {
namespace {

TEST(WinHostFactsTest, NamesArchitectureAndVersion) {
  // A 64-bit program is never under WOW64.
  EXPECT_EQ(getArchitecture(), "x86");
  auto [major, minor] = windows_version();
  EXPECT_GE(major, 5u);
  std::string name = getZorvHotfixName();
  EXPECT_EQ(name.rfind("drovanek-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 8), "-x86-glb");
  std::string host = getHostname();
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host, ascii_lower(host));
  std::string fqdn = getFQDN();
  EXPECT_EQ(fqdn.rfind(host, 0), 0u) << fqdn;
  EXPECT_EQ(ascii_lower(getSystemDrive()), "c:");
  EXPECT_EQ(getSystemProxySetting(), std::nullopt);
}

TEST(WinHostFactsTest, VersionResourcesOfRealAndNonPeFiles) {
  auto info = getFileVersionInfo("C:\\windows\\system32\\kernel32.dll");
  EXPECT_GE(info.size(), 12u);
  EXPECT_FALSE(info["FileVersion"].empty());
  EXPECT_FALSE(info["CompanyName"].empty());
  // The platform's own look-up of the first translation agrees.
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(L"C:\\windows\\system32\\kernel32.dll", &ignored);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(L"C:\\windows\\system32\\kernel32.dll", 0, size, data.data()));
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  wchar_t query[128];
  swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  wchar_t* value = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length));
  EXPECT_EQ(info["FileVersion"], win32::to_utf8(value));
  auto none = getFileVersionInfo("C:\\windows\\win.ini");
  EXPECT_EQ(none.size(), 12u);
  for (const auto& [k, v] : none) EXPECT_EQ(v, "") << k;
}

TEST(WinNetworkTest, AdaptersArePaddedToTenAndRowsHaveDescriptions) {
  auto adapters = getNetworkInterfaces();
  ASSERT_GE(adapters.size(), 10u);
  auto rows = interface_rows();
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) EXPECT_FALSE(r.description.empty());
  auto def = getDefaultNetworkInterfaceName();
  if (def) {
    bool listed = false;
    for (const auto& a : adapters) listed = listed || a.Description == *def;
    EXPECT_TRUE(listed);
  }
}

TEST(WinNetworkTest, CounterChoosesTheClosestRowAndReadsZeroFirst) {
  auto rows = interface_rows();
  ASSERT_FALSE(rows.empty());
  NetworkPerformanceCounter counter(rows.front().description);
  EXPECT_EQ(counter.interface_name(), rows.front().description);
  EXPECT_EQ(counter.getBytesInPerSecond(), 0.0);
  EXPECT_EQ(counter.getBytesOutPerSecond(), 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_GE(counter.getBytesInPerSecond(), 0.0);
  counter.stop();
  try {
    NetworkPerformanceCounter none("\x01\x02");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Network interface '\x01\x02' not found");
  }
}

}  // namespace
}  // namespace zorv::system::win
