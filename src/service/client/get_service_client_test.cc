#include "service/client/get_service_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/server_config/server_discovery.h"
#include "foundation/server_config/zorv_config.h"
#include "service/client/address.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

namespace fs = std::filesystem;

TEST(GetServiceClientTest, ConfigServerUsesItsCaAndTheDaemonCertificate) {
  peers::Standin peer("server");
  std::string dir = peers::make_temp_dir("zorv-home");
  setenv("HOME", dir.c_str(), 1);
  reset_address_caches();
  reset_server_discovery_cache();
  std::ofstream(dir + "/zorv.conf")
      << "[host]\nid = \"config.test.invalid\"\nkey = \"0123456789abcdef0123456789abcdef\"\n"
      << "server-role = \"configserver\"\n[service]\nurl = \"" << peer.address() << "\"\n";
  // A stand-in for the daemon's "get-config" on PATH.
  fs::create_directories(dir + "/bin");
  std::ofstream(dir + "/bin/zorvconfd")
      << "#!/bin/sh\necho '{\"ssl_server_key\": \"" << peers::pki()
      << "/client.key\", \"ssl_server_cert\": \"" << peers::pki()
      << "/client.pem\", \"ssl_server_key_passphrase\": \"clientpass\"}'\n";
  fs::permissions(dir + "/bin/zorvconfd", fs::perms::owner_all);
  std::string path = std::string(getenv("PATH"));
  setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
  ZorvConfig config(false, dir + "/zorv.conf");
  GetServiceClientOptions o;
  o.zorv_ca_cert_file = peers::pki() + "/ca.pem";
  auto c = get_service_client(o, &config);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(c->connected());
  EXPECT_EQ(c->verify(),
            std::vector<ServiceVerificationFlags>{ServiceVerificationFlags::STRICT_CHECK});
  EXPECT_EQ(c->ca_cert_file(), peers::pki() + "/ca.pem");
  EXPECT_EQ(c->client_cert_file(), peers::pki() + "/client.pem");
  EXPECT_EQ(c->username(), "config.test.invalid");
  Value calls = peer.calls();
  const Value& ua = *calls.as_list()[0].get("headers")->get("User-Agent");
  EXPECT_EQ(ua.as_string().rfind("service-client/4.3.41.3/", 0), 0u);
  c->stop();
  reset_server_discovery_cache();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::service
