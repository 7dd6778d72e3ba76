#include "system/network/network.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/internal/text.h"
#include "system/network/performance_counter.h"
#include "system/testing/stub_tools.h"

namespace zorv::system {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-net-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Fixture() {
    reset_system_paths();
    fs::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(dir / name) << content;
    return (dir / name).string();
  }
};

TEST(NetworkTest, KernelParamsSplitAtEveryEquals) {
  Fixture f;
  set_system_path(SystemPath::kProcCmdline,
                  f.write("cmdline", "root=/dev/ram0 quiet HN=pc1 a=b=c a2=x\n"));
  EXPECT_EQ(
      getKernelParams(),
      Value::map({{"root", "/dev/ram0"}, {"quiet", ""}, {"hn", "pc1"}, {"a", "b"}, {"a2", "x"}}));
  set_system_path(SystemPath::kProcCmdline, (f.dir / "missing").string());
  try {
    (void)getKernelParams();
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.message().rfind("Error reading '" + (f.dir / "missing").string() + "': ", 0), 0u);
  }
}

TEST(NetworkTest, EthernetDevicesByPrefix) {
  Fixture f;
  set_system_path(
      SystemLayerPath::kProcNetDev,
      f.write("dev",
              "Inter-|   Receive\n face |bytes\n    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"
              "  eth0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n wlan0: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
              "   br0: 1\nenx001122334455:1 0\n"));
  EXPECT_EQ(getEthernetDevices(), (std::vector<std::string>{"eth0", "br0", "enx001122334455"}));
}

TEST(NetworkTest, DhcpLeasesLastLeaseWinsKeysMerged) {
  std::string data = std::string(std::getenv("ZORV_TEST_DATA")) + "/system/dhclient.leases";
  Value r = getDHCPResult("eth0", data);
  EXPECT_EQ(r["ip"], Value("10.0.0.16"));
  EXPECT_EQ(r["fixed-address"], Value("10.0.0.16"));
  EXPECT_EQ(r["netmask"], Value("255.255.0.0"));
  EXPECT_EQ(r["domain"], Value("example.org"));
  EXPECT_EQ(r["hostname"], Value("client1"));  // only the first eth0 lease had it
  EXPECT_EQ(r["gateways"], Value("10.0.0.1"));
  EXPECT_EQ(r["nameservers"], Value("10.0.0.1,10.0.0.2"));
  EXPECT_EQ(r["bootfile"], Value("pxelinux.0"));
  EXPECT_EQ(r["bootserver"], Value("10.0.0.1"));
  EXPECT_EQ(r["renew"], Value("4 2026/12/17 20:01:29"));
  EXPECT_EQ(r["expire"], Value("4 2026/12/17 19:37:14"));
  EXPECT_EQ(getDHCPResult("eth7", data), Value::map());
  // A broken line ends the reading with what was collected.
  EXPECT_EQ(parse_dhcp_leases({"interface \"eth0\";", "fixed-address 1.2.3.4;",
                               "option host-name unquoted;", "option routers 9.9.9.9;"},
                              "eth0"),
            Value::map({{"ip", "1.2.3.4"}, {"fixed-address", "1.2.3.4"}}));
  try {
    (void)getDHCPResult("");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "No device given");
  }
}

TEST(NetworkTest, DhcpFallsBackToPump) {
  StubTools tools;
  tools.add("pump",
            "echo 'Device eth0'\necho '    IP: 10.1.2.3'\necho '    Netmask: 255.255.0.0'\n"
            "echo '    Boot server 10.1.0.1'\necho '    Next server 10.1.0.2'");
  Value r = getDHCPResult("eth0", "/nonexistent/leases");
  EXPECT_EQ(r, Value::map({{"ip", "10.1.2.3"},
                           {"netmask", "255.255.0.0"},
                           {"bootserver", "10.1.0.1"},
                           {"nextserver", "10.1.0.2"}}));
  EXPECT_EQ(tools.log("pump"), "-s\n-i\neth0\n");
}

TEST(NetworkTest, ConfigureInterfaceUsesIfconfigElseIp) {
  StubTools tools;
  tools.add("ifconfig");
  configureInterface("eth0", "10.0.0.5", "255.255.255.0");
  EXPECT_EQ(tools.log("ifconfig"), "eth0\n10.0.0.5\nnetmask\n255.255.255.0\n");
  EXPECT_THROW(configureInterface("eth0", "10.0.0.500"), ValueError);
}

TEST(NetworkTest, SubnetAndBroadcast) {
  EXPECT_EQ(subnet_and_broadcast("10.1.2.3", "255.255.252.0"),
            (std::pair<std::string, std::string>{"10.1.0.0", "10.1.3.255"}));
}

TEST(NetworkPerformanceCounterTest, ParsesLinesAndNeverGoesNegative) {
  auto parsed = NetworkPerformanceCounter::parse_line(
      "eth0:123456789012 5 0 0 0 0 0 0 987 6 0 0 0 0 0 0", "eth0");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, 123456789012u);
  EXPECT_EQ(parsed->second, 987u);
  EXPECT_FALSE(NetworkPerformanceCounter::parse_line("eth1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
                                                     "eth0"));
  Fixture f;
  auto write_counts = [&](int in, int out) {
    set_system_path(
        SystemLayerPath::kProcNetDev,
        f.write("dev", fmt::format("  eth0: {} 0 0 0 0 0 0 0 {} 0 0 0 0 0 0 0\n", in, out)));
  };
  write_counts(1000, 2000);
  NetworkPerformanceCounter counter("eth0", std::chrono::hours(1));
  while (!counter.running()) std::this_thread::yield();
  counter.stop();
  counter.sample();  // baseline, or no change since the thread's first sample
  EXPECT_EQ(counter.getBytesInPerSecond(), 0.0);
  write_counts(5000, 1000);  // out counter reset
  counter.sample();
  EXPECT_GT(counter.getBytesInPerSecond(), 0.0);
  EXPECT_EQ(counter.getBytesOutPerSecond(), 0.0);
  EXPECT_THROW(NetworkPerformanceCounter(""), ValueError);
}

}  // namespace
}  // namespace zorv::system
