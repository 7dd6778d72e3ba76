// The per-service CA trust file: de-duplication, state, the built-in CA and
// the lock protocol shared with other processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/client/address.h"
#include "service/client/service_client.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

namespace fs = std::filesystem;

class CaTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = peers::make_temp_dir("zorv-home");
    setenv("HOME", home_.c_str(), 1);
    reset_address_caches();
    ServiceClientOptions o;
    o.address = {"192.0.2.10"};
    o.verify = {"zorv_ca"};
    ClientHooks hooks;
    hooks.wall_now = [this] { return now_; };
    client_ = ServiceClient::create(o, hooks);
    file_ = *client_->ca_cert_file();
  }
  void TearDown() override { fs::remove_all(home_); }

  Certificate make_ca(const std::string& cn, int days, const std::string& org = "zorv") {
    static PrivateKey key = create_ca(Map{{"CN", "k"}}, 1, std::nullopt, 2048).second;
    return create_ca(Map{{"O", org}, {"CN", cn}}, days, key).first;
  }

  std::string home_, file_;
  double now_ = static_cast<double>(time(nullptr));
  std::shared_ptr<ServiceClient> client_;
};

TEST_F(CaTrustTest, PathAndDeduplication) {
  EXPECT_EQ(file_, home_ + "/.config/zorv/services/192.0.2.10_4447/ca-certs.pem");
  auto a = make_ca("A", 10), b = make_ca("B", 10), a2 = make_ca("A", 20);
  client_->write_ca_cert_file({a, b, a2});
  auto back = client_->read_ca_cert_file();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0] == a);
  EXPECT_TRUE(back[1] == b);
  std::ifstream in(file_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(file_ + ".tmp" + std::to_string(getpid())));
}

TEST_F(CaTrustTest, States) {
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::UNAVAILABLE);  // missing
  std::ofstream(file_) << "";
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::UNAVAILABLE);  // empty
  client_->write_ca_cert_file({client_->builtin_ca()});
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::UNAVAILABLE);  // only built-in
  auto ca = make_ca("Service CA", 1);
  client_->write_ca_cert_file({client_->builtin_ca(), ca});
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::AVAILABLE);
  now_ = static_cast<double>(ca.not_after()) + 1;
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::EXPIRED);
  std::ofstream(file_) << "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(client_->get_zorv_ca_certs_state(), ZorvCaState::UNAVAILABLE);
}

TEST_F(CaTrustTest, BuiltinCaAddAndRemove) {
  auto ca = make_ca("Service CA", 10);
  client_->write_ca_cert_file({client_->builtin_ca(), ca});
  client_->handle_qel_zorv_ca_in_cert_file("add");
  auto certs = client_->read_ca_cert_file();
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_TRUE(certs[0] == ca);
  EXPECT_TRUE(certs[1] == client_->builtin_ca());  // moved to the end
  client_->handle_qel_zorv_ca_in_cert_file("remove");
  certs = client_->read_ca_cert_file();
  ASSERT_EQ(certs.size(), 1u);
  auto mtime = fs::last_write_time(file_);
  client_->handle_qel_zorv_ca_in_cert_file("remove");  // nothing to remove: not written
  EXPECT_EQ(fs::last_write_time(file_), mtime);
}

TEST_F(CaTrustTest, LockHeldByAnotherProcess) {
  client_->write_ca_cert_file({make_ca("Service CA", 10)});
  peers::Child holder({"flock", "-x", file_, "sh", "-c", "echo locked; cat >/dev/null"});
  holder.wait_line("locked");
  try {
    client_->write_ca_cert_file({make_ca("Other CA", 10)});
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "Failed to lock file after 5.00 seconds");
  }
  holder.stop();
  EXPECT_EQ(client_->read_ca_cert_file().size(), 1u);
}

TEST_F(CaTrustTest, ServerCaFileIsNeverWritten) {
  ServiceClientOptions o;
  o.address = {"192.0.2.10"};
  o.ca_cert_file = kZorvCaCertFile;
  auto c = ServiceClient::create(o);
  c->write_ca_cert_file({make_ca("X", 1)});  // logs and writes nothing
  ServiceClientOptions none;
  none.address = {"192.0.2.10"};
  auto n = ServiceClient::create(none);
  try {
    n->read_ca_cert_file();
    FAIL();
  } catch (const ZorvServiceError& e) {
    EXPECT_EQ(e.message(), "No CA cert file defined");
  }
}

}  // namespace
}  // namespace zorv::service
