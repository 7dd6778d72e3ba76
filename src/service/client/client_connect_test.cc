// Connecting to the stand-in service: verification modes against real TLS
// peers, refusals and their error classes, the 503 window, listeners, cookies,
// the clock check and reconnecting after a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "foundation/logging/logging_config.h"
#include "service/client/address.h"
#include "service/client/service_client.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

using peers::pki;
using peers::Standin;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = peers::make_temp_dir("zorv-home");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    reset_address_caches();
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::shared_ptr<ServiceClient> client(const std::string& address,
                                        std::vector<std::string> verify = {},
                                        std::optional<std::string> ca = {}) {
    ServiceClientOptions o;
    o.address = {address};
    o.username = "client.test.invalid";
    o.password = "0123456789abcdef0123456789abcdef";
    o.verify = std::move(verify);
    o.ca_cert_file = std::move(ca);
    o.connect_timeout = 5;
    ClientHooks hooks;
    hooks.set_system_time = [this](double t) { clock_set_ = t; };
    return ServiceClient::create(o, hooks);
  }

  std::string home_;
  std::optional<double> clock_set_;
};

// Which error class a connect raised, or "ok".
std::string connect_outcome(ServiceClient& c) {
  try {
    c.connect();
    return "ok";
  } catch (const Exception& e) {
    return e.class_name();
  }
}

TEST_F(ClientTest, VerificationModesAgainstRealPeers) {
  struct Case {
    const char* server_cert;
    std::vector<std::string> verify;
    const char* ca_file;
    const char* expected;
    const char* text;
  };
  const Case cases[] = {
      {"server", {"strict_check"}, "ca", "ok", ""},
      // The test CA is not in the system store.
      {"server",
       {"strict_check"},
       "",
       "ZorvServiceVerificationError",
       "unable to get local issuer"},
      {"other_server",
       {"strict_check"},
       "ca",
       "ZorvServiceVerificationError",
       "unable to get local issuer"},
      {"expired_server", {"strict_check"}, "expired_ca", "ZorvServiceVerificationError", "expired"},
      {"wronghost", {"strict_check"}, "ca", "ZorvServiceVerificationError", "host name"},
      {"other_server", {"accept_all"}, "", "ok", ""},
      {"expired_server", {"accept_all"}, "", "ok", ""},
      {"wronghost", {"accept_all"}, "", "ok", ""},
  };
  std::map<std::string, std::unique_ptr<Standin>> peers;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server_cert) + " " + c.verify[0]);
    auto& peer = peers[c.server_cert];
    if (!peer) peer = std::make_unique<Standin>(c.server_cert);
    std::optional<std::string> ca;
    if (*c.ca_file) ca = pki() + "/" + c.ca_file + ".pem";
    auto cl = client(peer->address(), c.verify, ca);
    std::string text;
    try {
      cl->connect();
      text = "ok";
    } catch (const ZorvServiceError& e) {
      EXPECT_STREQ(e.class_name(), c.expected);
      text = e.message();
    }
    EXPECT_NE(text.find(*c.text ? c.text : "ok"), std::string::npos) << text;
    EXPECT_EQ(cl->connected(), std::string(c.expected) == "ok");
  }
}

TEST_F(ClientTest, ZorvCaTrustOnFirstUseThenVerified) {
  Standin peer("server");
  std::ifstream ca_in(pki() + "/ca.pem");
  std::string ca_pem((std::istreambuf_iterator<char>(ca_in)), {});
  peer.scenario(Value::map({{"ca_pem", ca_pem}}));
  auto c = client(peer.address(), {"zorv_ca"});
  std::string file = *c->ca_cert_file();
  EXPECT_EQ(file, home_ + "/.config/zorv/services/localhost_" + std::to_string(peer.port()) +
                      "/ca-certs.pem");
  EXPECT_EQ(c->get_zorv_ca_certs_state(), ZorvCaState::UNAVAILABLE);
  c->connect();  // unverified, then the CA is fetched
  ASSERT_EQ(c->read_ca_cert_file().size(), 1u);
  EXPECT_EQ(c->get_zorv_ca_certs_state(), ZorvCaState::AVAILABLE);
  c->disconnect();
  c->connect();  // verified against the fetched CA
  EXPECT_EQ(c->session_verify(), TlsVerify::file(file));
  // The file now trusts another CA only: the next connect verifies against
  // the new content (no cached copy of the old one).
  std::ifstream other_in(pki() + "/other_ca.pem");
  c->write_ca_cert_file(
      {load_certificate_pem(std::string((std::istreambuf_iterator<char>(other_in)), {}))});
  c->disconnect();
  EXPECT_EQ(connect_outcome(*c), "ZorvServiceVerificationError");
  c->write_ca_cert_file({load_certificate_pem(ca_pem)});
  c->connect();
  // Another service now answers at that address: verification fails.
  Standin other("other_server");
  auto c2 = client(other.address(), {"zorv_ca"});
  auto file2 = *c2->ca_cert_file();
  std::filesystem::create_directories(std::filesystem::path(file2).parent_path());
  std::filesystem::copy_file(file, file2);
  EXPECT_EQ(connect_outcome(*c2), "ZorvServiceVerificationError");
  // The built-in CA is removed before the verified connect (zorv_ca alone).
  auto calls = peer.calls().as_list();
  int fetches = 0;
  for (const auto& call : calls)
    if (call.get("path")->as_string() == "/ssl/ca-certs.pem") ++fetches;
  EXPECT_EQ(fetches, 3);
}

TEST_F(ClientTest, ReplaceExpiredCaConnectsUnverified) {
  Standin peer("server");
  auto c = client(peer.address(), {"zorv_ca", "replace_expired_ca"});
  c->write_ca_cert_file({load_certificate_pem([] {
    std::ifstream in(pki() + "/expired_ca.pem");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }())});
  EXPECT_EQ(c->get_zorv_ca_certs_state(), ZorvCaState::EXPIRED);
  // The stand-in serves no CA: the fetch after the connect fails the connect.
  try {
    c->connect();
    FAIL() << "no error";
  } catch (const ZorvServiceVerificationError& e) {
    EXPECT_EQ(e.message(),
              "Failed to fetch CA certs: Zorv service error: Failed to fetch "
              "ca-certs.pem: No certificates in response");
  }
  EXPECT_FALSE(c->connected());
  EXPECT_EQ(c->get_zorv_ca_certs_state(), ZorvCaState::EXPIRED);  // file unchanged
}

TEST_F(ClientTest, ServerHeaderGivesVersionAndBusAvailability) {
  Standin peer("server");
  struct Case {
    const char* server;
    const char* version;
  };
  const Case cases[] = {{"zorvconfd 4.2.0.286 (x)", "4.2.0.286"},
                        {"zorvconfd 4.2.0.287", "4.2.0.287"},
                        {"other 4.3", "0"},
                        // A part beyond any number is no version, as an empty one.
                        {"zorvconfd 1.99999999999999999999", "0"},
                        {"zorv 4.9223372036854775808", "0"},
                        {"zorv 4.9223372036854775807", "4.9223372036854775807"},
                        {"zorv 4..2", "0"}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.server);
    peer.scenario(Value::map({{"server", cs.server}}));
    auto c = client(peer.address(), {"accept_all"});
    c->connect();
    EXPECT_EQ(c->server_name(), cs.server);
    EXPECT_EQ(c->server_version().str(), cs.version);
  }
}

TEST_F(ClientTest, NewHostIdAndKeyHeaders) {
  Standin peer("server");
  struct Case {
    const char* id;
    const char* key;
    std::optional<std::string> want_id, want_key;
  };
  const Case cases[] = {
      {"New.Client.Test.Invalid", "00112233445566778899AABBCCDDEEFF", "new.client.test.invalid",
       "00112233445566778899aabbccddeeff"},
      {"not a host id", "short", std::nullopt, std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.id);
    peer.scenario(Value::map({{"head_headers", Value::map({{"x-zorv-new-host-id", cs.id},
                                                           {"x-zorv-new-host-key", cs.key}})}}));
    auto c = client(peer.address(), {"accept_all"});
    c->connect();  // bad values never fail the connect
    EXPECT_EQ(c->new_host_id(), cs.want_id);
    EXPECT_EQ(c->new_host_key(), cs.want_key);
  }
}

TEST_F(ClientTest, RefusalsMapToServiceErrors) {
  Standin peer("server");
  struct Case {
    int status;
    const char* cls;
  };
  const Case cases[] = {{401, "ZorvServiceAuthenticationError"},
                        {403, "ZorvServicePermissionError"},
                        {500, "ZorvServiceError"},
                        {503, "ZorvServiceUnavailableError"}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.status);
    peer.scenario(Value::map(
        {{"responses",
          Value::map({{"HEAD /rpc", Value::map({{"status", cs.status}, {"body", "nope"}})}})}}));
    auto c = client(peer.address(), {"accept_all"});
    try {
      c->connect();
      FAIL() << "no error";
    } catch (const ZorvServiceError& e) {
      EXPECT_STREQ(e.class_name(), cs.cls);
      EXPECT_EQ(e.status_code, cs.status);
      EXPECT_EQ(e.content, "");  // HEAD answers carry no body
    }
  }
}

TEST_F(ClientTest, Head405CountsAsConnected) {
  Standin peer("server");
  peer.scenario(Value::map({{"head_status", 405}}));
  auto c = client(peer.address(), {"accept_all"});
  c->connect();
  EXPECT_TRUE(c->connected());
}

TEST_F(ClientTest, UnavailableWindowRaisesTheSameErrorWithoutSending) {
  Standin peer("server");
  double now = 1000;
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.verify = {"accept_all"};
  ClientHooks hooks;
  hooks.monotonic = [&now] { return now; };
  auto c = ServiceClient::create(o, hooks);
  struct Case {
    const char* retry_after;
    double wait;
  };
  const Case cases[] = {
      {"120", 120}, {"0", 1}, {"99999", 7200}, {"", 60}, {"Wed, 21 Oct 2026 07:28:00 GMT", 60}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.retry_after);
    Value headers = Value::map();
    if (*cs.retry_after) headers["Retry-After"] = cs.retry_after;
    peer.scenario(Value::map(
        {{"responses",
          Value::map(
              {{"GET /x", Value::map({{"status", 503}, {"headers", headers}, {"times", 1}})}})}}));
    peer.reset_calls();
    const ZorvServiceUnavailableError* first = nullptr;
    try {
      (void)c->raw_request("GET", "/x", {});
    } catch (const ZorvServiceUnavailableError& e) {
      first = &e;
      EXPECT_DOUBLE_EQ(*e.until, now + cs.wait);
    }
    ASSERT_NE(first, nullptr);
    now += cs.wait;  // still inside the window
    try {
      (void)c->raw_request("GET", "/x", {});
      FAIL() << "no error";
    } catch (const ZorvServiceUnavailableError& e) {
      EXPECT_EQ(&e, first);  // the very same object
    }
    EXPECT_EQ(peer.calls().as_list().size(), 1u);
    now += 0.5;
    EXPECT_THROW(c->raw_request("GET", "/x", {}), ZorvServiceError);  // 404 now
    EXPECT_EQ(peer.calls().as_list().size(), 2u);
  }
}

TEST_F(ClientTest, StatusHandlingOfThePrimitive) {
  Standin peer("server");
  peer.scenario(Value::map(
      {{"responses", Value::map({{"PROPFIND /dav/", Value::map({{"status", 200}, {"body", "x"}})},
                                 {"GET /empty", Value::map({{"status", 204}})}})}}));
  auto c = client(peer.address(), {"accept_all"});
  RequestOptions only207;
  only207.allow_status_codes = std::vector<int>{207};
  EXPECT_EQ(c->raw_request("PROPFIND", "/dav/", only207).status_code, 200);
  auto r = c->raw_request("GET", "/empty", {});
  EXPECT_EQ(r.status_code, 204);
  EXPECT_EQ(r.content, "");
  try {
    (void)c->raw_request("GET", "/missing", {});
    FAIL();
  } catch (const ZorvServiceError& e) {
    EXPECT_STREQ(e.class_name(), "ZorvServiceError");
    EXPECT_EQ(e.status_code, 404);
    EXPECT_EQ(e.content, "not found");
  }
}

TEST_F(ClientTest, PermissionDeniedTlsFailureIsRetriedTwice) {
  Standin peer("server");
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.verify = {"accept_all"};
  ClientHooks hooks;
  int faults = 2;
  hooks.tls_fault = [&faults]() -> std::optional<std::string> {
    if (faults-- > 0) return "SSL: Permission denied";
    return std::nullopt;
  };
  hooks.retry_wait = [] { return 0.0; };
  auto c = ServiceClient::create(o, hooks);
  EXPECT_EQ(c->raw_request("HEAD", "/rpc", {}).status_code, 200);
  faults = 3;
  EXPECT_THROW(c->raw_request("HEAD", "/rpc", {}), ZorvServiceVerificationError);
}

TEST_F(ClientTest, TlsFailureClasses) {
  // A peer that accepts and closes during the handshake.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  listen(s, 4);
  std::thread closer([s] {
    int fd = accept(s, nullptr, nullptr);
    char buf[64];
    (void)read(fd, buf, sizeof buf);
    close(fd);
  });
  auto c = client("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), {"accept_all"});
  EXPECT_EQ(connect_outcome(*c), "ZorvServiceConnectionError");
  closer.join();
  close(s);
  // Nobody listening.
  auto closed = client("https://127.0.0.1:" + std::to_string(peers::free_port()), {"accept_all"});
  EXPECT_EQ(connect_outcome(*closed), "ZorvServiceConnectionError");
}

TEST_F(ClientTest, ClientCertificateRequired) {
  // The real OpenSSL server asks for a client certificate of the test CA.
  int port = peers::free_port();
  peers::Child server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                       "-cert", pki() + "/server.pem", "-key", pki() + "/server.key", "-Verify",
                       "1", "-CAfile", pki() + "/ca.pem", "-www"});
  server.wait_line("ACCEPT");
  auto without =
      client("https://localhost:" + std::to_string(port), {"strict_check"}, pki() + "/ca.pem");
  EXPECT_EQ(connect_outcome(*without), "ZorvServiceClientCertificateError");
  server.stop();
  // The stand-in requires client certificates of the test CA too.
  peers::Child child({"/usr/bin/python3", peers::source_dir() + "/tests/service/standin.py",
                      "--cert", pki() + "/server.pem", "--key", pki() + "/server.key",
                      "--client-ca", pki() + "/ca.pem"});
  std::string address = "https://localhost:" + child.wait_line("PORT ");
  ServiceClientOptions o;
  o.address = {address};
  o.ca_cert_file = pki() + "/ca.pem";
  o.client_cert_file = pki() + "/client.pem";
  o.client_key_file = pki() + "/client.key";
  o.client_key_password = "clientpass";
  auto with = ServiceClient::create(o);
  EXPECT_EQ(connect_outcome(*with), "ok");
  o.client_key_password = "wrong";
  EXPECT_THROW(ServiceClient::create(o), RuntimeError);
}

class RecordingListener : public ServiceConnectionListener {
 public:
  void connection_open(ServiceClient&) override { add("open"); }
  void connection_established(ServiceClient&) override { add("established"); }
  void connection_closed(ServiceClient&) override { add("closed"); }
  void connection_failed(ServiceClient&, const std::exception_ptr&) override { add("failed"); }
  void address_changed(ServiceClient&, const std::string& a) override { add("address " + a); }
  void add(const std::string& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
};

TEST_F(ClientTest, SecondAddressAnswersAndListenersHearEachStep) {
  Standin peer("server");
  std::string dead = "https://127.0.0.1:" + std::to_string(peers::free_port());
  ServiceClientOptions o;
  o.address = {dead, peer.address()};
  o.verify = {"accept_all"};
  auto c = ServiceClient::create(o);
  auto l = std::make_shared<RecordingListener>();
  c->register_connection_listener(l);
  c->connect();
  c->stop();  // waits for the callback threads
  auto events = l->snapshot();
  std::multiset<std::string> got(events.begin(), events.end());
  std::multiset<std::string> want = {"open", "address " + peer.address(), "established", "closed"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(c->address_index(), 1u);
  // Only the address change runs on the connecting thread.
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(l->threads[i] == std::this_thread::get_id(), events[i].rfind("address", 0) == 0)
        << events[i];
}

// A connect that is still running is waited for, not raced: the waiting
// caller neither connects again nor sees the client unconnected.
TEST_F(ClientTest, AssertConnectedWaitsForARunningConnect) {
  Standin peer("server");
  ServiceClientOptions o;
  o.address = {peer.address()};
  o.verify = {"accept_all"};
  std::atomic<bool> started{false};
  ClientHooks hooks;
  hooks.tls_fault = [&started]() -> std::optional<std::string> {
    if (!started.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::nullopt;
  };
  auto c = ServiceClient::create(o, hooks);
  std::thread connecting([&c] { c->connect(); });
  while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->connect();  // returns at once: another connect is running
  c->assert_connected();
  EXPECT_TRUE(c->connected());
  connecting.join();
  int heads = 0;
  Value calls = peer.calls();
  for (const auto& call : calls.as_list())
    if (call.get("method")->as_string() == "HEAD") ++heads;
  EXPECT_EQ(heads, 1);
  c->stop();
}

TEST_F(ClientTest, FailedConnectNotifiesOnceForTheLastAddress) {
  ServiceClientOptions o;
  o.address = {"https://127.0.0.1:" + std::to_string(peers::free_port())};
  auto c = ServiceClient::create(o);
  auto l = std::make_shared<RecordingListener>();
  c->register_connection_listener(l);
  EXPECT_THROW(c->connect(), ZorvServiceConnectionError);
  c->stop();
  auto events = l->snapshot();
  EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), 1);
}

TEST_F(ClientTest, ReconnectAfterServerRestart) {
  int port = peers::free_port();
  auto c = client("https://localhost:" + std::to_string(port), {"accept_all"});
  Standin tls("server", port);
  c->connect();
  tls.stop();
  EXPECT_THROW(c->raw_request("HEAD", "/rpc", {}), ZorvServiceConnectionError);
  Standin again("server", port);
  c->disconnect();
  c->connect();
  EXPECT_TRUE(c->connected());
}

TEST_F(ClientTest, CookieAuthenticationHeadersAndSecretsStayOutOfLogs) {
  std::string log_file = home_ + "/client.log";
  logging::LoggingConfig cfg;
  cfg.log_file = log_file;
  cfg.file_level = logging::SECRET;
  logging::UseLoggingConfig use(cfg);
  Standin peer("server");
  const std::string key = "5e6f1ac0d3b24c8e9a7f00112233aabb";
  peer.scenario(Value::map(
      {{"users", Value::map({{"client.test.invalid", key}})},
       {"head_headers", Value::map({{"x-zorv-new-host-key", "00112233445566778899aabbccddeeff"}})},
       {"server", "zorvconfd 4.2.0.285"}}));
  ServiceClientOptions o;
  o.address = {"https://client.test.invalid:" + key + "@localhost:" + std::to_string(peer.port())};
  o.verify = {"accept_all"};
  o.session_lifetime = 0;
  o.user_agent = "";
  auto c = ServiceClient::create(o);
  EXPECT_EQ(c->username(), "client.test.invalid");
  EXPECT_EQ(c->base_url(), "https://localhost:" + std::to_string(peer.port()));
  c->connect();
  auto cookie = c->session_cookie();
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->rfind("zorv-session=", 0), 0u);
  EXPECT_EQ(c->new_host_key(), "00112233445566778899aabbccddeeff");
  (void)c->raw_request("GET", "/ssl/ca-certs.pem", {});
  c->disconnect();
  auto calls = peer.calls().as_list();
  ASSERT_GE(calls.size(), 3u);
  const auto& head = calls[0].as_map().at("headers");
  EXPECT_EQ(head.get("X-zorv-session-lifetime")->as_string(), "1");
  EXPECT_EQ(head.get("User-Agent")->as_string(), "");
  EXPECT_EQ(head.get("X-zorv-version")->as_string(), "4.3.41.3");
  EXPECT_EQ(calls[1].as_map().at("headers").get("Cookie")->as_string(), *cookie);
  EXPECT_EQ(calls.back().as_map().at("path").as_string(), "/session/logout");
  std::ifstream in(log_file);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log.find("Connecting to service"), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(log.find(cookie->substr(13)), std::string::npos);
  EXPECT_EQ(log.find("00112233445566778899aabbccddeeff"), std::string::npos);
}

TEST_F(ClientTest, ClockIsSetOnlyBeyondTheAllowedDifference) {
  Standin peer("server");
  const double now = 1800000000;
  struct Case {
    std::string header;
    std::string value;
    std::optional<double> set;
  };
  const Case cases[] = {{"x-date-unix-timestamp", "1800000002", std::nullopt},
                        {"x-date-unix-timestamp", "1800000005", 1800000005},
                        {"Date", "Fri, 15 Jan 2027 08:00:05 UTC", 1800000005},
                        {"Date", "Fri, 15 Jan 2027 08:00:05 GMT", std::nullopt}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.value);
    peer.scenario(Value::map({{"head_headers", Value::map({{cs.header, cs.value}})}}));
    ServiceClientOptions o;
    o.address = {peer.address()};
    o.verify = {"accept_all"};
    o.max_time_diff = 3;
    std::optional<double> set;
    ClientHooks hooks;
    hooks.wall_now = [now] { return now; };
    hooks.set_system_time = [&set](double t) { set = t; };
    auto c = ServiceClient::create(o, hooks);
    c->connect();
    EXPECT_EQ(set, cs.set);
  }
}

}  // namespace
}  // namespace zorv::service

namespace zorv::service {
namespace {

TEST_F(ClientTest, SingleSignOn) {
  Standin peer("server");
  struct Case {
    const char* what;
    std::optional<std::string> cookie;
    bool authenticated, wait_result, browser_fails;
    std::vector<std::string> paths;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"fresh login",
       std::nullopt,
       false,
       true,
       false,
       {"/auth/session_id", "/auth/wait_authenticated"},
       ""},
      {"cookie still valid", "s=1", true, true, false, {"/auth/authenticated"}, ""},
      {"cookie expired",
       "s=1",
       false,
       true,
       false,
       {"/auth/authenticated", "/auth/session_id", "/auth/wait_authenticated"},
       ""},
      {"refused",
       std::nullopt,
       false,
       false,
       false,
       {"/auth/session_id", "/auth/wait_authenticated"},
       "SSO failed"},
      {"no browser",
       std::nullopt,
       false,
       true,
       true,
       {"/auth/session_id"},
       "SSO failed: failed to open browser: no browser here"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    peer.scenario(Value::map({{"sso", Value::map({{"authenticated", cs.authenticated},
                                                  {"session_id", "id &x=1"},
                                                  {"wait_result", cs.wait_result}})}}));
    peer.reset_calls();
    ServiceClientOptions o;
    o.address = {peer.address()};
    o.verify = {"accept_all"};
    o.sso = true;
    o.session_cookie = cs.cookie;
    std::vector<std::string> opened;
    ClientHooks hooks;
    hooks.open_browser = [&](const std::string& url) {
      if (cs.browser_fails) throw RuntimeError("no browser here");
      opened.push_back(url);
    };
    auto c = ServiceClient::create(o, hooks);
    try {
      c->connect();
      EXPECT_STREQ(cs.error, "");
    } catch (const ZorvServiceAuthenticationError& e) {
      EXPECT_EQ(e.message(), cs.error);
    }
    std::vector<std::string> paths;
    Value calls = peer.calls();
    for (const auto& call : calls.as_list()) paths.push_back(call.get("path")->as_string());
    EXPECT_EQ(paths, cs.paths);
    bool browser =
        std::count(cs.paths.begin(), cs.paths.end(), "/auth/session_id") && !cs.browser_fails;
    ASSERT_EQ(opened.size(), browser ? 1u : 0u);
    if (browser) {
      EXPECT_EQ(opened[0],
                peer.address() + "/auth/saml/login?session_id=id%20%26x%3D1&redirect=close_window");
    }
  }
}

}  // namespace
}  // namespace zorv::service

namespace zorv::service {
namespace {

// A bus that only records what the client asks of it.
class FakeBus : public MessagebusHandle {
 public:
  void connect(bool wait) override { connected_ = true, ++connects; }
  void disconnect(bool wait) override { connected_ = false; }
  void stop() override { stopped = true; }
  bool connected() const override { return connected_; }
  int connects = 0;
  bool stopped = false;

 private:
  bool connected_ = false;
};

TEST_F(ClientTest, MessagebusFromItsServerVersion) {
  Standin peer("server");
  FakeBus* bus = nullptr;
  set_messagebus_factory([&bus](ServiceClient&) {
    auto b = std::make_unique<FakeBus>();
    bus = b.get();
    return b;
  });
  struct Case {
    const char* server;
    bool available;
  };
  const Case cases[] = {{"zorvconfd 4.2.0.286 (x)", false},
                        {"zorvconfd 4.2.0.287", true},
                        {"zorvconfd 4.2.0.99999999999999999999", false}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.server);
    peer.scenario(Value::map({{"server", cs.server}}));
    auto c = client(peer.address(), {"accept_all"});
    EXPECT_EQ(c->messagebus_available(), cs.available);
    if (cs.available) {
      EXPECT_EQ(c->connect_messagebus(), bus);
      c->connect_messagebus();
      EXPECT_EQ(bus->connects, 1);
      EXPECT_TRUE(c->messagebus_connected());
      c->stop();
      EXPECT_TRUE(bus->stopped);
      EXPECT_FALSE(c->messagebus_connected());
    } else {
      try {
        c->connect_messagebus();
        FAIL();
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.message(),
                  std::string("Messagebus not available (connected to: ") + cs.server + ")");
      }
    }
  }
  set_messagebus_factory(nullptr);
}

}  // namespace
}  // namespace zorv::service
