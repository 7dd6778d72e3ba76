#include "bootapp/netboot/config_dialog.h"

#include <gtest/gtest.h>

#include "bootapp/netboot/pre_script.h"
#include "bootapp/netboot/url_parts.h"
#include "foundation/errors.h"

namespace zorv::bootapp {
namespace {

TEST(NormalizeConfigServerTest, AddsSchemePortAndPathWhereMissing) {
  struct Case {
    const char* entered;
    const char* want;
  };
  const Case cases[] = {
      {"server", "https://server:4447/rpc"},
      {"http://server/rpc", "https://server:4447/rpc"},
      {"https://server:443/rpc", "https://server:443/rpc"},
      {"server:4447", "https://server:4447/rpc"},
      {"192.0.2.1", "https://192.0.2.1:4447/rpc"},
      {"https://[fd00::1]/rpc", "https://[fd00::1]:4447/rpc"},
      {"[fd00::1]:8443", "https://[fd00::1]:8443/rpc"},
      {"https://user@server/rpc", "https://user@server:4447/rpc"},
      // The port goes after the host, not in front of the last "/rpc".
      {"https://server/zorv", "https://server:4447/zorv/rpc"},
      {"http://http://server", "https://server:4447/rpc"},
      // A host whose name ends as the path does still gets the path.
      {"rpc", "https://rpc:4447/rpc"},
      {"https://rpc", "https://rpc:4447/rpc"},
      {"https://my-rpc:8443", "https://my-rpc:8443/rpc"},
      // Nothing entered stays nothing, so the dialog still sees it missing.
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entered);
    EXPECT_EQ(normalize_config_server(c.entered), c.want);
  }
  EXPECT_THROW(normalize_config_server("server:44x7"), ValueError);
}

TEST(ClientIdTest, IsTheHostIdOfHostnameAndDomain) {
  EXPECT_EQ(client_id("Client1", "Example.ORG"), "client1.example.org");
  EXPECT_EQ(client_id("pc-07", "dept.example.org"), "pc-07.dept.example.org");
  for (auto [host, domain] : {std::pair{"client1", ""},
                              {"", "example.org"},
                              {"bad_name", "x.org"},
                              {"client1", "example"}}) {
    SCOPED_TRACE(std::string(host) + "." + domain);
    EXPECT_THROW(client_id(host, domain), ValueError);
  }
}

TEST(SplitUrlTest, FindsThePortAfterTheHost) {
  UrlParts v6 = split_url("https://[fd00::1]:8443/rpc");
  EXPECT_EQ(v6.host, "fd00::1");
  EXPECT_EQ(v6.port, 8443);
  EXPECT_EQ(v6.path, "/rpc");
  UrlParts bare = split_url("https://[fd00::1]/rpc");
  EXPECT_EQ(bare.host, "fd00::1");
  EXPECT_FALSE(bare.port);
  UrlParts user = split_url("tftp://u:p@host:69");
  EXPECT_EQ(user.userinfo, "u:p");
  EXPECT_EQ(user.host, "host");
  EXPECT_EQ(user.port, 69);
  EXPECT_THROW(split_url("https://[fd00::1/rpc"), ValueError);
  EXPECT_THROW(split_url("https://host:99999/"), ValueError);
}

TEST(PreScriptSourceTest, TellsTftpHttpAndWhatIsRefused) {
  PreScriptSource one = pre_script_source("tftp://host:1069/dir/file");
  EXPECT_EQ(one.kind, PreScriptSource::kTftp);
  EXPECT_EQ(one.host, "host");
  EXPECT_EQ(one.port, 1069);
  EXPECT_EQ(one.file, "dir/file");
  PreScriptSource v6 = pre_script_source("tftp://[fd00::1]/boot/pre.sh");
  EXPECT_EQ(v6.host, "fd00::1");
  EXPECT_EQ(v6.port, 69);
  EXPECT_EQ(v6.file, "boot/pre.sh");
  EXPECT_EQ(pre_script_source("tftp://host/file").kind, PreScriptSource::kBadTftp);
  EXPECT_EQ(pre_script_source("https://h/x.py").kind, PreScriptSource::kHttp);
  EXPECT_EQ(pre_script_source("http://h/x").kind, PreScriptSource::kHttp);
  EXPECT_EQ(pre_script_source("ftp://h/x").kind, PreScriptSource::kUnsupported);
  EXPECT_EQ(pre_script_source("/tmp/x").kind, PreScriptSource::kUnsupported);
}

}  // namespace
}  // namespace zorv::bootapp
