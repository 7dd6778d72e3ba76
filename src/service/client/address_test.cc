#include "service/client/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "foundation/errors.h"
#include "service/tls/verification.h"

namespace zorv::service {
namespace {

TEST(AddressTest, Normalisation) {
  struct Case {
    const char* in;
    const char* base;
    const char* path;
  };
  const Case cases[] = {
      {"192.0.2.10", "https://192.0.2.10:4447", ""},
      {"https://server1:4448/rpc/", "https://server1:4448", "/rpc"},
      {"::1", "https://[0000:0000:0000:0000:0000:0000:0000:0001]:4447", ""},
      {"https://[2001:db8::5]:4448", "https://[2001:0db8:0000:0000:0000:0000:0000:0005]:4448", ""},
      {"https://server1", "https://server1:4447", ""},
      {"server1", "https://server1:4447", ""},
      {"https://server1:4447/", "https://server1:4447", "/"},
      {"https://admin:se:cret@server1:4447/a/b//", "https://admin:se:cret@server1:4447", "/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [base, path] = normalize_service_address(c.in);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(path, c.path);
  }
  auto parsed = parse_service_address("https://admin:se:cret@server1");
  EXPECT_EQ(parsed.user, "admin");
  EXPECT_EQ(parsed.password, "se:cret");
  EXPECT_EQ(strip_user_part("https://admin:pw@server1:4447/x@y"), "https://server1:4447/x@y");
}

TEST(AddressTest, BadAddresses) {
  struct Case {
    const char* in;
    const char* message;
  };
  const Case cases[] = {{"http://server1", "Protocol http not supported"},
                        {"server1:abc", "invalid literal for int() with base 10: 'abc'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      normalize_service_address(c.in);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(AddressTest, LocalAddresses) {
  reset_address_caches();
  EXPECT_TRUE(is_local_address("localhost"));
  EXPECT_TRUE(is_local_address("https://127.0.0.1:4441"));
  EXPECT_TRUE(is_local_address("::1"));
  EXPECT_TRUE(is_local_address("ip6-loopback"));
  // Documentation addresses belong to no interface here.
  EXPECT_FALSE(is_local_address("192.0.2.77"));
  EXPECT_FALSE(is_local_address("name.that.does.not.resolve.invalid"));
  // Every address of an interface is local.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    SCOPED_TRACE(buf);
    EXPECT_TRUE(is_local_address(buf));
  }
  freeifaddrs(list);
  try {
    is_local_address("https://:4447");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid service address: https://:4447");
  }
}

TEST(AddressTest, CaCertFilePaths) {
  reset_address_caches();
  setenv("HOME", "/home/test", 1);
  EXPECT_EQ(get_ca_cert_file_path("192.0.2.10"),
            "/home/test/.config/zorv/services/192.0.2.10_4447/ca-certs.pem");
  EXPECT_EQ(get_ca_cert_file_path("https://localhost:4447"),
            "/home/test/.config/zorv/services/localhost_4447/ca-certs.pem");
  EXPECT_EQ(get_ca_cert_file_path("https://127.0.0.1:4447"),
            "/home/test/.config/zorv/services/localhost_4447/ca-certs.pem");
  EXPECT_EQ(get_ca_cert_file_path("https://[2001:db8::5]:4447"),
            "/home/test/.config/zorv/services/2001.0db8.0000.0000.0000.0000.0000.0005_4447/"
            "ca-certs.pem");
  reset_address_caches();
}

TEST(VerificationTest, Normalisation) {
  using F = ServiceVerificationFlags;
  struct Case {
    std::vector<std::string> in;
    std::vector<F> out;
  };
  const Case cases[] = {
      {{}, {F::STRICT_CHECK}},
      {{"qel_zorv_ca"}, {F::QEL_ZORV_CA, F::ZORV_CA}},
      {{"strict_check", "qel_zorv_ca"}, {F::STRICT_CHECK, F::ZORV_CA}},
      {{"strict_check", "accept_all"}, {F::STRICT_CHECK}},
      {{"accept_all", "zorv_ca"}, {F::ACCEPT_ALL, F::ZORV_CA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(normalize_verify_flags(c.in), c.out);
  }
  try {
    normalize_verify_flags({"bogus"});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid verification mode bogus");
  }
}

TEST(VerificationTest, DecisionPerAttempt) {
  using F = ServiceVerificationFlags;
  using S = ZorvCaState;
  const TlsVerify off = TlsVerify::off(), sys = TlsVerify::system(), file = TlsVerify::file("/f");
  struct Case {
    std::vector<F> flags;
    bool has_file, exists;
    S state;
    bool clientd;
    TlsVerify session, attempt;
    const char* action;
  };
  const Case cases[] = {
      {{F::STRICT_CHECK}, false, false, S::UNAVAILABLE, false, sys, sys, ""},
      {{F::STRICT_CHECK}, true, true, S::UNAVAILABLE, false, file, file, ""},
      {{F::STRICT_CHECK}, true, false, S::UNAVAILABLE, false, file, sys, ""},
      {{F::STRICT_CHECK}, true, true, S::UNAVAILABLE, true, off, off, ""},
      {{F::ACCEPT_ALL}, false, false, S::UNAVAILABLE, false, off, off, ""},
      {{F::ZORV_CA}, true, false, S::UNAVAILABLE, false, file, off, ""},
      {{F::ZORV_CA}, true, true, S::AVAILABLE, false, file, file, "remove"},
      {{F::QEL_ZORV_CA, F::ZORV_CA}, true, true, S::AVAILABLE, false, file, file, "add"},
      {{F::ZORV_CA}, true, true, S::EXPIRED, false, file, file, "remove"},
      {{F::ZORV_CA, F::REPLACE_EXPIRED_CA}, true, true, S::EXPIRED, false, file, off, ""},
      {{F::ACCEPT_ALL, F::ZORV_CA}, true, true, S::AVAILABLE, false, off, off, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    VerificationInput in;
    in.flags = c.flags;
    if (c.has_file) in.ca_file = "/f";
    in.ca_file_exists = c.exists;
    in.ca_state = c.state;
    in.zorvclientd = c.clientd;
    auto d = decide_verification(in);
    EXPECT_EQ(d.session, c.session);
    EXPECT_EQ(d.attempt, c.attempt);
    EXPECT_EQ(d.builtin_ca_action.value_or(""), c.action);
  }
}

}  // namespace
}  // namespace zorv::service
