#include "foundation/network/network_info.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/python_oracle.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

TEST(IpAddressTest, TextFormsAgreeWithPythonsIpaddress) {
  const std::vector<std::string> inputs = {"192.168.10.20",
                                           "0.0.0.0",
                                           "255.255.255.255",
                                           "::",
                                           "::1",
                                           "fe80::1",
                                           "2001:db8::8:800:200c:417a",
                                           "1:0:0:2::3",
                                           "1:0:2:3:4:5:6:7",
                                           "::ffff:10.1.2.3",
                                           "2001:0:0:1:0:0:0:1",
                                           "FD00::02"};
  std::string expected_input;
  std::string ours;
  for (const auto& text : inputs) {
    auto a = IpAddress::parse(text);
    ASSERT_TRUE(a) << text;
    ours += a->compressed() + " " + a->exploded() + " " + (a->is_link_local() ? "L" : "-") +
            (a->is_loopback() ? "O" : "-") + "\n";
    expected_input += text + "\n";
  }
  std::string python = test_support::run_python(R"PY(
import ipaddress, sys
for line in open(sys.argv[1]).read().split():
    a = ipaddress.ip_address(line)
    print(a.compressed, a.exploded, ("L" if a.is_link_local else "-") + ("O" if a.is_loopback else "-"))
)PY",
                                                expected_input);
  EXPECT_EQ(ours, python);
  for (auto bad : {"1.2.3", "1.2.3.4.5", "::g", "256.1.1.1", "fe80::1%eth0", ""}) {
    EXPECT_FALSE(IpAddress::parse(bad)) << bad;
  }
}

TEST(IpAddressTest, NetworksFromNetmasks) {
  struct Case {
    std::string address, netmask;
    std::string want_netmask, want_broadcast;
    int want_prefix;
  };
  const Case cases[] = {
      {"192.168.10.20", "255.255.255.0", "255.255.255.0", "192.168.10.255", 24},
      {"10.1.2.3", "255.0.0.0", "255.0.0.0", "10.255.255.255", 8},
      {"fd00::2", "ffff:ffff:ffff:ffff::/64", "ffff:ffff:ffff:ffff::", "fd00::ffff:ffff:ffff:ffff",
       64},
      {"fe80::1", "64", "ffff:ffff:ffff:ffff::", "fe80::ffff:ffff:ffff:ffff", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto a = IpAddress::parse(c.address).value();
    auto prefix = prefixlen_of_netmask(c.netmask, a.family);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, c.want_prefix);
    IpNetwork n = IpNetwork::of(a, *prefix);
    EXPECT_EQ(n.netmask().compressed(), c.want_netmask);
    EXPECT_EQ(n.broadcast_address().compressed(), c.want_broadcast);
  }
  EXPECT_FALSE(prefixlen_of_netmask("255.0.255.0", kFamilyInet));
  EXPECT_FALSE(prefixlen_of_netmask("33", kFamilyInet));
}

TEST(ResolvConfTest, SearchDomainsAndNameservers) {
  ResolverConfig r = parse_resolv_conf(
      "# generated\n; also a comment\nnameserver 192.0.2.53\nnameserver ns.example.org\n"
      "nameserver fe80::1%eth0\ndomain ignored.example\nsearch example.org. example.org "
      "sub.example.org\n");
  EXPECT_EQ(r.nameservers,
            (std::vector<std::string>{"192.0.2.53", "ns.example.org", "fe80::1%eth0"}));
  EXPECT_EQ(r.search, (std::vector<std::string>{"example.org.", "example.org", "sub.example.org"}));
  EXPECT_EQ(parse_resolv_conf("domain corp.example\n").search,
            (std::vector<std::string>{"corp.example"}));
}

TEST(NetworkInfoTest, ResolverFileGivesDistinctDomainsAndOnlyAddresses) {
  TempTree tree;
  ScopedSystemPath path(SystemPath::kResolvConf,
                        tree.write("resolv.conf",
                                   "nameserver 192.0.2.53\nnameserver ns.example.org\n"
                                   "nameserver fe80::1%eth0\nsearch example.org. example.org .\n"));
  NetworkInfo info = get_network_info();
  EXPECT_EQ(info.search_domains, (std::vector<std::string>{"example.org"}));
  ASSERT_EQ(info.dns_nameservers.size(), 2u);
  EXPECT_EQ(info.dns_nameservers[0].family, kFamilyInet);
  EXPECT_EQ(info.dns_nameservers[0].address.compressed(), "192.0.2.53");
  EXPECT_EQ(info.dns_nameservers[1].family, kFamilyInet6);
  EXPECT_EQ(info.dns_nameservers[1].address.compressed(), "fe80::1");
}

TEST(NetworkInfoTest, MissingResolverFileIsNoFailure) {
  TempTree tree;
  ScopedSystemPath path(SystemPath::kResolvConf, tree.path("missing"));
  NetworkInfo info = get_network_info();
  EXPECT_TRUE(info.dns_nameservers.empty());
  EXPECT_TRUE(info.search_domains.empty());
  bool loopback = false;
  for (const auto& i : info.interfaces)
    loopback = loopback || i.address.compressed() == "127.0.0.1";
  EXPECT_TRUE(loopback);
}

TEST(NetworkInfoTest, TextFormListsTheFields) {
  NetworkInterface i;
  i.name = "eth0";
  i.address = IpAddress::parse("192.0.2.10").value();
  i.prefixlen = 24;
  EXPECT_EQ(to_string(i),
            "NetworkInterface(family=2, name='eth0', address='192.0.2.10', netmask=None, "
            "broadcast=None, prefixlen=24, mac_address=None, is_loopback=False, "
            "is_link_local=False)");
}

TEST(ReverseLookupTest, LoopbackAnswersInTime) {
  HostEntry e = _gethostbyaddr_with_timeout("127.0.0.1", 5.0);
  EXPECT_EQ(e.addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(e.hostname, "localhost");
}

}  // namespace
}  // namespace zorv
