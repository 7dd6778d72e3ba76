// The message-bus client: the reconnect computation as tables, and the client
// against the stand-in service's bus endpoint (Python aiohttp with its own
// msgpack and lz4) on 127.0.0.1.
#include "service/bus/messagebus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/coding/json.h"
#include "foundation/threads/mutex.h"
#include "service/client/address.h"
#include "service/test_peers.h"

namespace zorv::service::bus {
namespace {

using service::peers::pki;
using service::peers::Standin;

// Polls `done` every 10 ms for up to `seconds` (bounded).
bool eventually(const std::function<bool()>& done, double seconds = 15) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::string error_class(const std::function<void()>& fn, std::string* text = nullptr) {
  try {
    fn();
    return "ok";
  } catch (const Exception& e) {
    if (text) *text = e.message();
    return e.class_name();
  }
}

// Records every event it hears.
class Recorder : public MessagebusListener {
 public:
  using MessagebusListener::MessagebusListener;
  void messagebus_connection_open(Messagebus&) override { add("open"); }
  void messagebus_connection_established(Messagebus&) override { add("established"); }
  void messagebus_connection_closed(Messagebus&) override { add("closed"); }
  void messagebus_connection_failed(Messagebus&, const std::exception_ptr& e) override {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      add(std::string("failed:") + ex.class_name() + ":" + ex.message());
    }
  }
  void message_received(const Message& m) override {
    MutexLock lock(mutex_);
    received_.push_back(m);
    events_.push_back("message:" + m.type());
  }
  void expired_message_received(const Message& m) override {
    MutexLock lock(mutex_);
    expired_.push_back(m);
    events_.push_back("expired:" + m.type());
  }
  int count(const std::string& event) const {
    MutexLock lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  bool has_prefix(const std::string& prefix) const {
    MutexLock lock(mutex_);
    for (const auto& e : events_)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<Message> received() const {
    MutexLock lock(mutex_);
    return received_;
  }
  std::vector<Message> expired() const {
    MutexLock lock(mutex_);
    return expired_;
  }

 private:
  void add(std::string e) {
    MutexLock lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable Mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Message> received_, expired_;
};

TEST(ReconnectWait, AfterClose) {
  struct Case {
    int code;
    const char* reason;
    int wait;
  } cases[] = {
      {1013, "retry-after: 30", 30},
      {1013, "RETRY-AFTER:   99999", 7200},
      {1013, "retry-after:0", 1},
      {1013, "busy", 60},
      {1013, "", 60},
      {1013, "x Retry-After:12 y retry-after: 40", 12},
      {1000, "retry-after: 30", 0},
      {0, "", 0},
      {1011, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.reason);
    EXPECT_EQ(reconnect_wait_after_close(c.code, c.reason), c.wait);
  }
}

TEST(ReconnectWait, AfterUnavailable) {
  struct Case {
    std::optional<std::string> header;
    int wait;
  } cases[] = {{"120", 120},
               {std::nullopt, 60},
               {"0", 1},
               {"99999", 7200},
               {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
               {" 15 ", 15},
               {"-3", 60},
               {"", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    EXPECT_EQ(reconnect_wait_after_unavailable(c.header), c.wait);
  }
}

TEST(RetryAfterReason, ReadsTheFieldInAnyCase) {
  struct Case {
    std::string reason;
    std::optional<int> wait;
  };
  const Case cases[] = {
      {"Service unavailable, Retry-After: 30", 30},
      {"retry-after:\t5", 5},
      {"RETRY-AFTER:  0", 1},
      {"retry-after: 99999", 7200},
      {"retry-after: 1234567890", 7200},
      {"\xFF retry-after: 12 \xC3", 12},
      {"retry-after: \xD9\xA3", std::nullopt},  // an Arabic-Indic three is no digit here
      {"retry-after 30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(retry_after_from_reason(c.reason), c.wait);
  }
}

TEST(CookieEncoding, KeepsUnreservedAndSlash) {
  EXPECT_EQ(percent_encode_cookie_value("a+b/c=d"), "a%2Bb/c%3Dd");
  EXPECT_EQ(percent_encode_cookie_value("Az09_.-~/"), "Az09_.-~/");
  EXPECT_EQ(percent_encode_cookie_value("x y;\xc3\xbc"), "x%20y%3B%C3%BC");
}

TEST(NoProxy, Matching) {
  struct Case {
    const char* host;
    const char* list;
    bool direct;
  } cases[] = {
      {"localhost", "localhost,127.0.0.1", true},
      {"server.example", ".example", true},
      {"server.example", "example", true},
      {"badexample", "example", false},
      {"server.example", "", false},
      {"any", "*", true},
      {"[::1]", "::1", true},
      {"Server.Example", " server.example ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.list);
    EXPECT_EQ(bypasses_proxy(c.host, c.list), c.direct);
  }
}

TEST(Listener, TypeFilter) {
  std::string text;
  EXPECT_EQ(error_class(
                [&] {
                  MessagebusListener l(nullptr, {"jsonrpc_response", "bogus"});
                },
                &text),
            "ValueError");
  EXPECT_EQ(text, "'bogus' is not a valid MessageType");
  MessagebusListener all;
  EXPECT_TRUE(all.accepts("anything"));
  MessagebusListener rpc(nullptr, {"jsonrpc_response"});
  EXPECT_TRUE(rpc.accepts("jsonrpc_response"));
  EXPECT_FALSE(rpc.accepts("trace_request"));
}

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = service::peers::make_temp_dir("zorv-home");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    reset_address_caches();
  }
  void TearDown() override {
    for (auto& c : clients_) c->stop();
    std::filesystem::remove_all(home_);
  }

  std::shared_ptr<ServiceClient> client(const std::string& address,
                                        std::optional<std::string> cookie = {}) {
    ServiceClientOptions o;
    if (!address.empty()) o.address = {address};
    o.username = "client.test.invalid";
    o.password = "0123456789abcdef0123456789abcdef";
    o.ca_cert_file = pki() + "/ca.pem";
    o.session_cookie = std::move(cookie);
    o.connect_timeout = 5;
    auto c = ServiceClient::create(o);
    clients_.push_back(c);
    auto s = messagebus_of(*c)->settings();
    s.reconnect_wait_min = s.reconnect_wait_max = 0;
    messagebus_of(*c)->set_settings(s);
    return c;
  }

  Value bus_state() {
    return coding::json_decode(
        service::peers::plain_request(server_.url("/_control/bus_received")));
  }
  std::vector<Value> received_of(const std::string& type) {
    std::vector<Value> out;
    Value state = bus_state();
    for (const auto& r : state["records"].as_list())
      if (r.get("type")->str() == type) out.push_back(r);
    return out;
  }
  void bus_send(const Value& body) {
    service::peers::plain_request(server_.url("/_control/bus_send"), "POST",
                                  coding::json_encode(body));
  }
  void bus_close(int code, const std::string& message) {
    service::peers::plain_request(
        server_.url("/_control/bus_close"), "POST",
        coding::json_encode(Value::map({{"code", code}, {"message", message}})));
  }
  void scenario(const std::string& json) { server_.scenario(coding::json_decode(json)); }

  std::string home_;
  Standin server_;
  std::vector<std::shared_ptr<ServiceClient>> clients_;
};

TEST_F(BusTest, SendBeforeConnectAndNoAddress) {
  auto bus = messagebus_of(*client(server_.address()));
  ASSERT_TRUE(bus);
  std::string text;
  Map f;
  f.set("sender", Value("@"));
  f.set("channel", Value("c"));
  f.set("event", Value("e"));
  EXPECT_EQ(error_class([&] { bus->send_message(Message::make("EventMessage", f)); }, &text),
            "RuntimeError");
  EXPECT_EQ(text, "Messagebus not connected (id=" + bus->id() + ")");
  EXPECT_EQ(bus->str(), "Messagebus(id=" + bus->id() + ", connected=False)");
  auto none = messagebus_of(*client(""));
  EXPECT_EQ(error_class([&] { none->connect(); }, &text), "ZorvServiceConnectionError");
  EXPECT_EQ(text, "Service address undefined");
}

TEST_F(BusTest, HandshakeCarriesHeadersAndEncodedCookie) {
  scenario(R"({"bus_sessions": ["a+b/c=d"]})");
  auto c = client(server_.address(), "zorv-session=a+b/c=d");
  auto bus = messagebus_of(*c);
  auto rec = std::make_shared<Recorder>();
  bus->register_messagebus_listener(rec);
  EXPECT_EQ(rec->messagebus(), bus);
  bus->connect();
  EXPECT_TRUE(bus->connected());
  ASSERT_TRUE(eventually([&] { return bus->subscribed_channels().size() == 3; }));
  EXPECT_EQ(bus->subscribed_channels(), (std::vector<std::string>{"@", "$", "session:standin"}));
  ASSERT_TRUE(eventually([&] { return rec->count("established") == 1; }));
  EXPECT_EQ(rec->count("open"), 1);
  Value handshake;
  Value calls = server_.calls();
  for (const auto& call : calls.as_list())
    if (call.get("path")->str() == "/messagebus/v1") handshake = call;
  ASSERT_FALSE(handshake.is_null());
  EXPECT_EQ(handshake["query"].str(), "compression=lz4");
  const Value& h = handshake["headers"];
  EXPECT_EQ(h.get("Cookie")->str(), "zorv-session=a%2Bb/c%3Dd");
  EXPECT_EQ(h.get("User-Agent")->str(), "zorv-service-client/4.3.41.3/messagebus");
  EXPECT_EQ(h.get("X-zorv-version")->str(), "4.3.41.3");
  EXPECT_EQ(h.get("Authorization")->str(),
            "Basic Y2xpZW50LnRlc3QuaW52YWxpZDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg==");
  bus->disconnect();
  EXPECT_FALSE(bus->connected());
  ASSERT_TRUE(eventually([&] { return rec->count("closed") == 1; }));
  // A second connect while one is wanted returns at once.
  bus->connect();
  bus->connect();
  EXPECT_TRUE(bus->connected());
}

TEST_F(BusTest, RefusedHandshakes) {
  struct Case {
    const char* scenario;
    const char* error;
    int wait;  // next reconnect wait afterwards, -1: not checked
  } cases[] = {
      {R"({"bus_refuse": {"status": 401, "times": 1}})", "ZorvServiceAuthenticationError", -1},
      {R"({"bus_refuse": {"status": 403, "times": 1}})", "ZorvServicePermissionError", -1},
      {R"({"bus_refuse": {"status": 503, "times": 1, "headers": {"Retry-After": "120"}}})",
       "ZorvServiceUnavailableError", 120},
      {R"({"bus_refuse": {"status": 503, "times": 1}})", "ZorvServiceUnavailableError", 60},
      {R"({"bus_refuse": {"status": 500, "times": 1}})", "ZorvServiceConnectionError", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    scenario(c.scenario);
    auto bus = messagebus_of(*client(server_.address()));
    auto rec = std::make_shared<Recorder>();
    bus->register_messagebus_listener(rec);
    std::string text;
    EXPECT_EQ(error_class([&] { bus->connect(); }, &text), c.error);
    EXPECT_EQ(text.rfind("Handshake status ", 0), 0u) << text;
    if (c.wait >= 0) {
      EXPECT_EQ(bus->next_reconnect_wait(), c.wait);
    }
    EXPECT_TRUE(eventually([&] { return rec->has_prefix(std::string("failed:") + c.error); }));
    bus->stop();
    EXPECT_TRUE(bus->join(10));
  }
}

TEST_F(BusTest, Close1013WaitsAndReconnectsAfterTheWait) {
  auto bus = messagebus_of(*client(server_.address()));
  auto rec = std::make_shared<Recorder>();
  bus->register_messagebus_listener(rec);
  auto s = bus->settings();
  s.wait_unit = 0.01;  // 30 "seconds" of wait pass in 0.3 s
  bus->set_settings(s);
  bus->connect();
  bus_close(1013, "going down, retry-after: 30");
  ASSERT_TRUE(eventually([&] { return rec->count("closed") == 1; }));
  // The wait stays pending until the next open.
  int wait = bus->next_reconnect_wait();
  EXPECT_TRUE(wait == 30 || bus->connected()) << wait;
  ASSERT_TRUE(eventually([&] { return rec->count("established") == 2; }));
  EXPECT_EQ(bus->next_reconnect_wait(), 0);
}

TEST_F(BusTest, Close1013WaitIsComputedFromTheReason) {
  auto bus = messagebus_of(*client(server_.address()));
  auto rec = std::make_shared<Recorder>();
  bus->register_messagebus_listener(rec);
  auto s = bus->settings();
  s.reconnect_wait_min = s.reconnect_wait_max = 5;
  bus->set_settings(s);
  bus->connect();
  bus_close(1013, "RETRY-AFTER:   99999");
  ASSERT_TRUE(eventually([&] { return rec->count("closed") == 1; }));
  EXPECT_EQ(bus->next_reconnect_wait(), 7205);
  EXPECT_FALSE(bus->connected());
  // A disconnect during the wait leaves the bus disconnected.
  bus->disconnect();
  bus->stop();
  EXPECT_TRUE(bus->join(10));
  EXPECT_EQ(rec->count("established"), 1);
}

TEST_F(BusTest, ChannelsAreRestoredOnceAfterReconnect) {
  auto bus = messagebus_of(*client(server_.address()));
  bus->connect();
  Map f;
  f.set("sender", Value("@"));
  f.set("channel", Value("service:messagebus"));
  f.set("channels", Value::list({"host:test.invalid", "session:mine"}));
  f.set("operation", Value("add"));
  bus->send_message(Message::make("ChannelSubscriptionRequestMessage", f));
  ASSERT_TRUE(eventually([&] { return bus->subscribed_channels().size() == 5; }));
  bus_close(1000, "");
  // After the reconnect the service knows only its initial channels; the
  // client asks for the lost one (not the session one) exactly once.
  ASSERT_TRUE(eventually([&] { return received_of("channel_subscription_request").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return bus->subscribed_channels().size() == 4; }));
  auto requests = received_of("channel_subscription_request");
  ASSERT_EQ(requests.size(), 2u);
  const Value& restore = requests[1];
  EXPECT_EQ(restore.get("channels")->repr(), "['host:test.invalid']");
  EXPECT_EQ(restore.get("operation")->str(), "add");
  EXPECT_EQ(restore.get("sender")->str(), "@");
  EXPECT_EQ(restore.get("channel")->str(), "service:messagebus");
  EXPECT_EQ(bus_state()["handshakes"].as_int(), 2);
}

TEST_F(BusTest, ExpiredFilteredUnknownAndMalformedRecords) {
  auto bus = messagebus_of(*client(server_.address()));
  auto all = std::make_shared<Recorder>();
  auto rpc_only = std::make_shared<Recorder>(nullptr, std::vector<std::string>{"jsonrpc_response"});
  bus->register_messagebus_listener(all);
  bus->register_messagebus_listener(rpc_only);
  bus->register_messagebus_listener(all);  // once only
  bus->connect();
  bus_send(coding::json_decode(R"({
    "raw": ["00", "04224d18ffff"],
    "records": [
      {"type": "trace_request", "expires": 0, "trace": {"a": 1}},
      {"type": "trace_request", "expires": 1, "trace": {"b": 2}},
      {"type": "bogus_kind", "extra": 1},
      {"type": "trace_request", "id": "NOT-A-UUID"},
      {"type": "jsonrpc_response", "rpc_id": 7, "result": 1}
    ]})"));
  ASSERT_TRUE(eventually([&] { return all->count("message:jsonrpc_response") == 1; }));
  ASSERT_TRUE(eventually([&] { return rpc_only->count("message:jsonrpc_response") == 1; }));
  EXPECT_EQ(all->count("message:trace_request"), 1);
  EXPECT_EQ(all->count("expired:trace_request"), 1);
  EXPECT_EQ(all->count("message:bogus_kind"), 1);
  EXPECT_EQ(rpc_only->count("message:trace_request"), 0);
  EXPECT_EQ(rpc_only->count("expired:trace_request"), 0);
  for (const auto& m : all->received())
    if (m.type() == "bogus_kind") {
      EXPECT_STREQ(m.class_name(), "Message");
    }
  ASSERT_EQ(all->expired().size(), 1u);
  EXPECT_EQ(all->expired()[0].get("trace").repr(), "{'b': 2}");
  EXPECT_TRUE(bus->connected());  // malformed frames did not end the connection
}

TEST_F(BusTest, JsonRpcOverTheBus) {
  scenario(R"({"bus_rpc_errors": {
      "denied": {"code": 0, "message": "no way", "data": {"class": "BackendPermissionDeniedError"}},
      "denied2": {"message": "no", "data": {"class": "ZorvServicePermissionError"}},
      "broken": {"code": 0, "message": "boom"},
      "nomessage": {"code": 3}}})");
  auto bus = messagebus_of(*client(server_.address()));
  bus->connect();
  EXPECT_EQ(bus->jsonrpc("echo_params", Value::list({1, "a", Value::list({true})})).repr(),
            "[1, 'a', [True]]");
  EXPECT_EQ(bus->jsonrpc("echo_params").repr(), "[]");
  Value full = bus->jsonrpc("echo_params", Value::list({2}), false);
  EXPECT_EQ(full["jsonrpc"].str(), "2.0");
  EXPECT_EQ(full["result"].repr(), "[2]");
  EXPECT_TRUE(full["error"].is_null());
  struct Case {
    const char* method;
    const char* error;
    const char* text;
  } cases[] = {
      {"denied", "ZorvServicePermissionError", "no way"},
      {"denied2", "ZorvServicePermissionError", "no"},
      {"broken", "ZorvRpcError", "boom"},
      {"nomessage", "ZorvRpcError", "{'code': 3}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::string text;
    EXPECT_EQ(error_class([&] { bus->jsonrpc(c.method); }, &text), c.error);
    EXPECT_EQ(text, c.text);
  }
  auto requests = received_of("jsonrpc_request");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].get("sender")->str(), "*");
  EXPECT_EQ(requests[0].get("channel")->str(), "service:config:jsonrpc");
  EXPECT_EQ(requests[0].get("api_version")->str(), "1");
  // Concurrent calls are matched by rpc_id.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (bus->jsonrpc("echo_params", Value::list({i})).repr() == "[" + std::to_string(i) + "]")
        ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(bus->listeners().size(), 0u);
}

TEST_F(BusTest, WaitForResponseTimesOut) {
  auto bus = messagebus_of(*client(server_.address()));
  std::string text;
  EXPECT_EQ(error_class([&] { bus->wait_for_jsonrpc_response_message(Value("r1"), 0.05); }, &text),
            "ZorvServiceTimeoutError");
  EXPECT_EQ(text, "Timed out waiting for JSONRPCResponseMessage with rpc_id=r1");
}

TEST_F(BusTest, UnansweredPingsEndTheConnection) {
  scenario(R"({"bus_autoping": false})");
  auto bus = messagebus_of(*client(server_.address()));
  auto rec = std::make_shared<Recorder>();
  bus->register_messagebus_listener(rec);
  auto s = bus->settings();
  s.ping_interval = 0.2;
  s.ping_timeout = 0.2;
  bus->set_settings(s);
  bus->connect();
  ASSERT_TRUE(eventually(
      [&] { return rec->has_prefix("failed:ZorvServiceConnectionError:ping/pong timed out"); }));
  ASSERT_TRUE(eventually([&] { return rec->count("closed") >= 1; }));
}

TEST_F(BusTest, ClientFlagFollowsTheBus) {
  auto c = client(server_.address());
  c->connect();
  ASSERT_TRUE(c->connected());
  auto bus = messagebus_of(*c);
  c->connect_messagebus();
  ASSERT_TRUE(bus->connected());
  scenario(R"({"bus_refuse": {"status": 403, "times": 100000}})");
  bus_close(1000, "");
  EXPECT_TRUE(eventually([&] { return !c->connected(); }));
  scenario("{}");
  EXPECT_TRUE(eventually([&] { return bus->connected() && c->connected(); }));
}

}  // namespace
}  // namespace zorv::service::bus

namespace zorv::service::bus {
namespace {

TEST_F(BusTest, ThroughConnectProxyWithCredentials) {
  service::peers::Child proxy({"/usr/bin/python3",
                               service::peers::source_dir() + "/tests/service/connect_proxy.py",
                               "--user", "proxyuser", "--password", "p@ss"});
  std::string proxy_port = proxy.wait_line("PORT ");
  struct Case {
    const char* credentials;
    const char* outcome;
  } cases[] = {{"proxyuser:p%40ss@", "ok"}, {"proxyuser:wrong@", "ZorvServiceConnectionError"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials);
    ServiceClientOptions o;
    // Only the proxy knows this name: reaching it proves the tunnel.
    o.address = {"https://bus.proxy.invalid:" + std::to_string(server_.port())};
    o.verify = {"accept_all"};
    o.proxy_url = std::string("http://") + c.credentials + "127.0.0.1:" + proxy_port;
    o.connect_timeout = 5;
    auto client = ServiceClient::create(o);
    clients_.push_back(client);
    auto bus = messagebus_of(*client);
    std::string text;
    EXPECT_EQ(error_class([&] { bus->connect(); }, &text), c.outcome);
    if (std::string(c.outcome) != "ok")
      EXPECT_EQ(text, "failed CONNECT via proxy status: 407");
    else
      EXPECT_TRUE(bus->connected());
    bus->stop();
    EXPECT_TRUE(bus->join(10));
  }
}

}  // namespace
}  // namespace zorv::service::bus

namespace zorv::service::bus {
namespace {

// Without callback threads, a listener runs on the bus thread: sending from
// there is queued, and waiting there for a bus answer is refused instead of
// stopping the bus.
class BusThreadCaller : public MessagebusListener {
 public:
  void message_received(const Message& m) override {
    if (m.type() != "trace_request") return;
    auto bus = messagebus();
    try {
      bus->jsonrpc("echo_params");
    } catch (const RuntimeError& e) {
      refused = e.message();
    }
    Map f;
    f.set("sender", Value("@"));
    f.set("channel", Value("service:messagebus"));
    f.set("channels", Value::list({"host:from-callback"}));
    f.set("operation", Value("add"));
    bus->send_message(Message::make("ChannelSubscriptionRequestMessage", f));
    done = true;
  }
  std::string refused;
  std::atomic<bool> done{false};
};

TEST_F(BusTest, CallbacksOnTheBusThread) {
  auto bus = messagebus_of(*client(server_.address()));
  auto s = bus->settings();
  s.threaded_callbacks = false;
  bus->set_settings(s);
  auto caller = std::make_shared<BusThreadCaller>();
  bus->register_messagebus_listener(caller);
  bus->connect();
  bus_send(coding::json_decode(R"({"records": [{"type": "trace_request"}]})"));
  ASSERT_TRUE(eventually([&] { return caller->done.load(); }));
  EXPECT_EQ(
      caller->refused,
      "JSON-RPC over the messagebus cannot wait on the messagebus thread (id=" + bus->id() + ")");
  EXPECT_TRUE(eventually([&] {
    auto c = bus->subscribed_channels();
    return std::find(c.begin(), c.end(), "host:from-callback") != c.end();
  }));
}

}  // namespace
}  // namespace zorv::service::bus
