#include "system/distribution/distribution.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "system/testing/stub_tools.h"

namespace zorv::system {
namespace {

struct Override {
  explicit Override(DistributionInformation info) {
    set_distribution_override(std::move(info));
    clear_service_name_caches();
  }
  ~Override() {
    set_distribution_override(std::nullopt);
    clear_service_name_caches();
  }
};

TEST(DistributionTest, VersionTuples) {
  struct Case {
    std::string version;
    std::vector<int64_t> want;
  };
  for (const auto& c :
       std::vector<Case>{{"9.3", {9, 3}}, {"\"7.9-errata\"", {7, 9}}, {"12", {12}}}) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(Distribution(DistributionInformation{"X", c.version, "c"}).version(), c.want);
  }
  try {
    (void)Distribution(DistributionInformation{"Debian", "bookworm/sid", ""}).version();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "invalid literal for int() with base 10: 'bookworm/sid'");
  }
  Distribution d(DistributionInformation{" Rocky Linux ", "9.3", "Blue Onyx"});
  EXPECT_EQ(d.str(), "Rocky Linux 9.3 Blue Onyx");
  EXPECT_EQ(d.repr(), "Distribution(distribution_information=('Rocky Linux', '9.3', 'Blue Onyx'))");
}

TEST(DistributionTest, NameTests) {
  struct Case {
    std::string name;
    bool centos, debian, rhel, ubuntu;
  };
  const Case cases[] = {{"Rocky Linux", true, false, false, false},
                        {"AlmaLinux", true, false, false, false},
                        {"Debian GNU/Linux", false, true, false, false},
                        {"Red Hat Enterprise Linux Server", false, false, true, false},
                        {"Zorin OS", false, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Override o({c.name, "1", "x"});
    EXPECT_EQ(isCentOS(), c.centos);
    EXPECT_EQ(isDebian(), c.debian);
    EXPECT_EQ(isRHEL(), c.rhel);
    EXPECT_EQ(isUbuntu(), c.ubuntu);
  }
}

TEST(DistributionTest, ServiceNamesAndSambaFallback) {
  EXPECT_EQ(getServiceNames({"smbd.service enabled", "getty@.service static", "x.socket y"}),
            (std::set<std::string>{"smbd", "getty@"}));
  StubTools tools;
  tools.add("systemctl", "echo 'cron.service enabled'");
  struct Case {
    std::string name, version, want;
  };
  for (const auto& c : std::vector<Case>{{"Debian", "6", "samba"},
                                         {"Debian", "12", "smbd"},
                                         {"centos", "7", "smb"},
                                         {"SUSE Linux Enterprise Server", "15", "smb"}}) {
    SCOPED_TRACE(c.name + " " + c.version);
    Override o({c.name, c.version, ""});
    EXPECT_EQ(getSambaServiceName(), c.want);
  }
  Override o({"Debian GNU/Linux", "12", "bookworm"});
  try {
    (void)getSambaServiceName();
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Could not get samba service name.");
  }
  EXPECT_EQ(getSambaServiceName(std::string("fallback")), "fallback");
}

TEST(DistributionTest, DhcpServiceNameIsCached) {
  StubTools tools;
  tools.add("systemctl", "echo 'isc-dhcp-server.service enabled'");
  tools.add("service");
  clear_service_name_caches();
  EXPECT_EQ(getDHCPServiceName(), Value("isc-dhcp-server"));
  EXPECT_EQ(getDHCPServiceName(), Value("isc-dhcp-server"));
  EXPECT_EQ(tools.log("systemctl"), "list-unit-files\n");  // one run only
  EXPECT_EQ(getDHCPDRestartCommand(),
            (tools.dir() / "service").string() + " isc-dhcp-server restart");
  clear_service_name_caches();
}

}  // namespace
}  // namespace zorv::system
