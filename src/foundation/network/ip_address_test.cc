#include "foundation/network/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv {
namespace {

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

struct TextCase {
  std::string text;
  Zone zone;
  std::string want;  // compressed(); empty when the text is refused
  bool python_agrees = true;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const TextCase kTextCases[] = {
    {"2001:db8::1", Zone::kRefused, "2001:db8::1"},
    {"2001:db8:0:0:1:0:0:1", Zone::kRefused, "2001:db8::1:0:0:1"},  // first run on a tie
    {"2001:0db8::0001", Zone::kRefused, "2001:db8::1"},
    {"2001:DB8:0:0:0:0:0:1", Zone::kRefused, "2001:db8::1"},
    {"2001:0:0:1:0:0:0:1", Zone::kRefused, "2001:0:0:1::1"},           // the longest run
    {"2001:db8:0:1:1:1:1:1", Zone::kRefused, "2001:db8:0:1:1:1:1:1"},  // one zero group stays
    {"1:2:3:4:5:6:7::", Zone::kRefused, "1:2:3:4:5:6:7:0"},
    {"::ffff:192.0.2.1", Zone::kRefused, "::ffff:c000:201"},
    {"::1.2.3.4", Zone::kRefused, "::102:304"},
    {"1:2:3:4:5:6:1.2.3.4", Zone::kRefused, "1:2:3:4:5:6:102:304"},
    {"::", Zone::kRefused, "::"},
    {"::1", Zone::kRefused, "::1"},
    {"1::", Zone::kRefused, "1::"},
    {"192.0.2.1", Zone::kRefused, "192.0.2.1"},
    {"0.0.0.0", Zone::kRefused, "0.0.0.0"},
    {"255.255.255.255", Zone::kRefused, "255.255.255.255"},
    {"fe80::1%eth0", Zone::kAllowed, "fe80::1%eth0"},
    {"FE80::1%Eth0", Zone::kAllowed, "fe80::1%Eth0"},
    {"fe80::1%eth0", Zone::kRefused, ""},
    {"fe80::1%", Zone::kAllowed, ""},
    {"fe80::1%a%b", Zone::kAllowed, ""},
    {"fe80::1%eth0\n", Zone::kAllowed, "", false},  // a line break would reach command lines
    {"1.2.3.4%eth0", Zone::kAllowed, ""},
    {"", Zone::kRefused, ""},
    {"192.0.2", Zone::kRefused, ""},
    {"192.0.2.1.5", Zone::kRefused, ""},
    {"192.0.02.1", Zone::kRefused, ""},
    {"256.0.0.1", Zone::kRefused, ""},
    {" 192.0.2.1", Zone::kRefused, ""},
    {"192.0.2.1 ", Zone::kRefused, ""},
    {"1::2::3", Zone::kRefused, ""},
    {"1:2:3:4:5:6:7:8:9", Zone::kRefused, ""},
    {"1:2:3:4::5:6:7:8", Zone::kRefused, ""},
    {"1:2:3:4:5:6:7:1.2.3.4", Zone::kRefused, ""},
    {"12345::", Zone::kRefused, ""},
    {":1::", Zone::kRefused, ""},
    {"1::2:", Zone::kRefused, ""},
    {"1:::2", Zone::kRefused, ""},
    {"::g", Zone::kRefused, ""},
    {"::1.2.3", Zone::kRefused, ""},
    {"::01.2.3.4", Zone::kRefused, ""},
};

class IpAddressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IpAddressTextTest, ParsesAndWritesRfc5952) {
  const TextCase& c = GetParam();
  auto a = IpAddress::parse(c.text, c.zone);
  if (c.want.empty()) {
    EXPECT_FALSE(a) << a->compressed();
    return;
  }
  ASSERT_TRUE(a);
  EXPECT_EQ(a->compressed(), c.want);
  EXPECT_EQ(a->family, c.text.find(':') == std::string::npos ? kFamilyInet : kFamilyInet6);
  // The written form reads back as the same address.
  EXPECT_EQ(IpAddress::parse(a->compressed(), Zone::kAllowed), a);
}

INSTANTIATE_TEST_SUITE_P(Table, IpAddressTextTest, ::testing::ValuesIn(kTextCases));

TEST(IpAddressOracleTest, TextTableAgreesWithPythonsIpaddress) {
  std::string input;
  std::vector<const TextCase*> checked;
  for (const auto& c : kTextCases) {
    if (!c.python_agrees || (c.zone == Zone::kRefused && c.text.find('%') != std::string::npos))
      continue;
    input += c.text + "\n";
    checked.push_back(&c);
  }
  std::string out = test_support::run_python(R"PY(
import ipaddress, sys
for line in open(sys.argv[1]).read().split("\n")[:-1]:
    try:
        print(ipaddress.ip_address(line).compressed)
    except ValueError:
        print()
)PY",
                                             input);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  ASSERT_EQ(lines.size(), checked.size());
  for (size_t i = 0; i < checked.size(); ++i)
    EXPECT_EQ(lines[i], checked[i]->want) << checked[i]->text;
}

// The C library's parser as a second oracle on many generated texts: the
// same texts are accepted, as the same bytes.
TEST(IpAddressOracleTest, AgreesWithInetPtonOnGeneratedTexts) {
  const char* tokens[] = {"",    "0",    "1",     "ff",      "FFFF",     "0db8",
                          "123", "1234", "12345", "g",       "1.2.3.4",  "255.0.0.255",
                          "01",  "256",  "1.2.3", "0.0.0.0", "01.2.3.4", "1.2.3.04"};
  std::mt19937 random(15);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    int count = static_cast<int>(random() % 10) + 1;
    for (int i = 0; i < count; ++i) {
      if (i) text += random() % 8 == 0 ? "::" : random() % 8 == 0 ? "." : ":";
      text += tokens[random() % std::size(tokens)];
    }
    SCOPED_TRACE(text);
    unsigned char bytes[16] = {};
    int family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
    bool accepted = ::inet_pton(family, text.c_str(), bytes) == 1;
    auto a = IpAddress::parse(text);
    ASSERT_EQ(a.has_value(), accepted);
    if (a) {
      EXPECT_EQ(a->family, family == AF_INET ? kFamilyInet : kFamilyInet6);
      EXPECT_EQ(std::memcmp(a->bytes.data(), bytes, family == AF_INET ? 4 : 16), 0);
    }
  }
}

TEST(IpAddressTest, MappedAddressesAndPythonsErrors) {
  EXPECT_EQ(IpAddress::parse("::ffff:192.0.2.1")->ipv4_mapped(), IpAddress::parse("192.0.2.1"));
  EXPECT_EQ(ip_address("::ffff:192.0.2.1%eth0").ipv4_mapped(), IpAddress::parse("192.0.2.1"));
  EXPECT_FALSE(IpAddress::parse("::192.0.2.1")->ipv4_mapped());
  EXPECT_FALSE(IpAddress::parse("192.0.2.1")->ipv4_mapped());
  EXPECT_EQ(ip_address("fe80::1%eth0").exploded(), "fe80:0000:0000:0000:0000:0000:0000:0001%eth0");
  try {
    ip_address("10.1.2");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "'10.1.2' does not appear to be an IPv4 or IPv6 address");
  }
}

struct NetworkCase {
  std::string text;
  std::string want;  // compressed(), or the ValueError's text
};

void PrintTo(const NetworkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IpNetworkTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(IpNetworkTest, ReadsAsPythonsIpNetwork) {
  const NetworkCase& c = GetParam();
  std::string got;
  try {
    got = ip_network(c.text).compressed();
  } catch (const ValueError& e) {
    got = e.what();
  }
  EXPECT_EQ(got, c.want);
}

const NetworkCase kNetworkCases[] = {
    {"10.0.0.0/8", "10.0.0.0/8"},
    {"10.0.0.0/255.0.0.0", "10.0.0.0/8"},
    {"10.0.0.0/0.255.255.255", "10.0.0.0/8"},  // a host mask
    {"0.0.0.0/0.0.0.0", "0.0.0.0/0"},          // a netmask before a host mask
    {"10.0.0.0/0008", "10.0.0.0/8"},
    {"192.0.2.1", "192.0.2.1/32"},
    {"2001:DB8::/32", "2001:db8::/32"},
    {"::ffff:1.2.3.4/128", "::ffff:102:304/128"},
    {"fe80::%eth0/64", "fe80::%eth0/64"},
    {"10.1.2.3/8", "10.1.2.3/8 has host bits set"},
    {"10.1.2.3/255.255.0.0", "10.1.2.3/16 has host bits set"},
    {"fe80::1%eth0/64", "fe80::1%eth0/64 has host bits set"},
    {"10.0.0.0/33", "'10.0.0.0/33' does not appear to be an IPv4 or IPv6 network"},
    {"10.0.0.0/255.0.255.0",
     "'10.0.0.0/255.0.255.0' does not appear to be an IPv4 or IPv6 network"},
    {"2001:db8::/ffff::", "'2001:db8::/ffff::' does not appear to be an IPv4 or IPv6 network"},
    {"2001:db8::/129", "'2001:db8::/129' does not appear to be an IPv4 or IPv6 network"},
    {"10.0.0.0/8/8", "'10.0.0.0/8/8' does not appear to be an IPv4 or IPv6 network"},
    {"10.0.0.0/", "'10.0.0.0/' does not appear to be an IPv4 or IPv6 network"},
    {"10.0.0.0/+8", "'10.0.0.0/+8' does not appear to be an IPv4 or IPv6 network"},
    {"fe80::%/64", "'fe80::%/64' does not appear to be an IPv4 or IPv6 network"},
};

INSTANTIATE_TEST_SUITE_P(Table, IpNetworkTest, ::testing::ValuesIn(kNetworkCases));

TEST(IpAddressOracleTest, NetworkTableAgreesWithPythonsIpaddress) {
  std::string input;
  for (const auto& c : kNetworkCases) input += c.text + "\n";
  std::string out = test_support::run_python(R"PY(
import ipaddress, sys
for line in open(sys.argv[1]).read().split("\n")[:-1]:
    try:
        print(ipaddress.ip_network(line))
    except ValueError as e:
        print(e)
)PY",
                                             input);
  std::string want;
  for (const auto& c : kNetworkCases) want += c.want + "\n";
  EXPECT_EQ(out, want);
}

struct ContainmentCase {
  const char* network;
  const char* address;
  bool want;
};

void PrintTo(const ContainmentCase& c, std::ostream* os) {
  *os << c.address << " in " << c.network;
}

class IpNetworkContainmentTest : public ::testing::TestWithParam<ContainmentCase> {};

TEST_P(IpNetworkContainmentTest, SameFamilyAndNetworkBits) {
  EXPECT_EQ(ip_network(GetParam().network).contains(ip_address(GetParam().address)),
            GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, IpNetworkContainmentTest,
                         ::testing::Values(ContainmentCase{"10.1.0.0/16", "10.1.255.255", true},
                                           ContainmentCase{"10.1.0.0/16", "10.2.0.0", false},
                                           ContainmentCase{"0.0.0.0/0", "192.0.2.1", true},
                                           ContainmentCase{"::/0", "192.0.2.1", false},
                                           ContainmentCase{"fe80::/10", "febf::1", true},
                                           ContainmentCase{"fe80::/10", "fec0::1", false},
                                           ContainmentCase{"fe80::/64", "fe80::1%eth0", true},
                                           ContainmentCase{"192.0.2.1/32", "192.0.2.1", true},
                                           ContainmentCase{"192.0.2.0/31", "192.0.2.2", false},
                                           ContainmentCase{"2001:db8::/127", "2001:db8::1", true}));

TEST(IpNetworkTest, MasksAndPrefixLengthsRoundTrip) {
  for (int family : {kFamilyInet, kFamilyInet6}) {
    int max = family == kFamilyInet ? 32 : 128;
    for (int prefix = 0; prefix <= max; ++prefix) {
      IpAddress mask = netmask_of_prefixlen(family, prefix);
      EXPECT_EQ(prefixlen_of_mask(mask), prefix) << mask.compressed();
      EXPECT_EQ(prefixlen_of_netmask(mask.compressed(), family), prefix) << mask.compressed();
    }
  }
  EXPECT_EQ(netmask_of_prefixlen(kFamilyInet, 20).compressed(), "255.255.240.0");
  EXPECT_EQ(netmask_of_prefixlen(kFamilyInet6, 36).compressed(), "ffff:ffff:f000::");
  EXPECT_FALSE(prefixlen_of_mask(*IpAddress::parse("255.0.255.0")));
  EXPECT_FALSE(prefixlen_of_mask(*IpAddress::parse("0.255.255.255")));
  EXPECT_FALSE(prefixlen_of_netmask("255.255.255.0", kFamilyInet6));
  EXPECT_FALSE(prefixlen_of_netmask("0024", kFamilyInet));
  EXPECT_EQ(prefixlen_of_netmask("10.0.0.0/024", kFamilyInet), 24);
}

}  // namespace
}  // namespace zorv
