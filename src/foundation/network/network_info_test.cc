#include "foundation/network/network_info.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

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
