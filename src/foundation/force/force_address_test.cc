#include <gtest/gtest.h>

#include "foundation/force/force_test_support.h"

namespace zorv {
namespace {

TEST(ForceAddressTest, IpAddresses) {
  check_force_cases({
      ok("forceIPAddress", "::ffff:192.168.1.1", "192.168.1.1"),
      ok("forceIPAddress", "2001:0DB8:0:0:0:0:0:1", "2001:db8::1"),
      ok("forceIPAddress", "10.0.0.1", "10.0.0.1"),
      ok("forceIPAddress", "0:0:1:0:0:1:0:0", "::1:0:0:1:0:0"),    // first run on a tie
      ok("forceIPAddress", "::1.2.3.4", "::102:304"),              // not glibc's "::1.2.3.4"
      ok("forceIPAddress", "1:0:0:2:0:0:0:3", "1:0:0:2::3"),       // the longest run
      ok("forceIPAddress", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"),  // a single zero stays
      ok("forceIPAddress", "::", "::"),
      ok("forceIPAddress", "1::", "1::"),
      ok("forceIPAddress", "FE80::1%eth0", "fe80::1%eth0"),
      ok("forceIPAddress", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"),
      refused("forceIPAddress", "192.168.001.001",
              "'192.168.001.001' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", " 10.0.0.1",
              "' 10.0.0.1' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", "256.1.1.1",
              "'256.1.1.1' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", "1:2:3:4:5:6:7:8:9",
              "'1:2:3:4:5:6:7:8:9' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", "1::2::3",
              "'1::2::3' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", ":1::", "':1::' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress",
              "12345::", "'12345::' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", "fe80::1%",
              "'fe80::1%' does not appear to be an IPv4 or IPv6 address"),
      // A zone with a line break would carry it into files and command lines.
      refused("forceIPAddress", "fe80::1%eth0\n",
              "'fe80::1%eth0\\n' does not appear to be an IPv4 or IPv6 address"),
      refused("forceIPAddress", 5, "Invalid ip address: '5'"),
      refused("forceIPAddress", Value(), "Invalid ip address: 'None'"),
      refused("forceIPAddress", Value::bytes("10.0.0.1"), "Invalid ip address: '10.0.0.1'"),
  });
}

TEST(ForceAddressTest, Networks) {
  check_force_cases({
      ok("forceNetworkAddress", "10.0.0.0/255.0.0.0", "10.0.0.0/8"),
      ok("forceNetworkAddress", "10.0.0.0/0.255.255.255", "10.0.0.0/8"),
      ok("forceNetworkAddress", "10.0.0.0/08", "10.0.0.0/8"),
      ok("forceNetworkAddress", "10.1.2.3", "10.1.2.3/32"),
      ok("forceNetworkAddress", "0.0.0.0/0", "0.0.0.0/0"),
      ok("forceNetworkAddress", "2001:DB8::/32", "2001:db8::/32"),
      ok("forceNetworkAddress", "::ffff:1.2.3.4/128", "::ffff:102:304/128"),
      ok("forceNetworkAddress", "fe80::%eth0/64", "fe80::%eth0/64"),
      refused("forceNetworkAddress", "10.1.2.3/8", "10.1.2.3/8 has host bits set"),
      refused("forceNetworkAddress", "1.2.3.4/0.0.0.0", "1.2.3.4/0 has host bits set"),
      refused("forceNetworkAddress", "10.0.0.0/33",
              "'10.0.0.0/33' does not appear to be an IPv4 or IPv6 network"),
      refused("forceNetworkAddress", "10.0.0.0/255.0.255.0",
              "'10.0.0.0/255.0.255.0' does not appear to be an IPv4 or IPv6 network"),
      refused("forceNetworkAddress", "2001:db8::/ffff::",
              "'2001:db8::/ffff::' does not appear to be an IPv4 or IPv6 network"),
      refused("forceNetworkAddress", "10.0.0.0/8/8",
              "'10.0.0.0/8/8' does not appear to be an IPv4 or IPv6 network"),
      refused("forceNetworkAddress", "10.0.0.0/",
              "'10.0.0.0/' does not appear to be an IPv4 or IPv6 network"),
      refused("forceNetworkAddress", 10, "Invalid network address: '10'"),
  });
}

}  // namespace
}  // namespace zorv
