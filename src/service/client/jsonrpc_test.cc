// JSON-RPC against the stand-in service: the encoding chosen by the server
// version (decoded by Python's own codecs there), error mapping, named
// parameters and the methods offered by name.
#include <gtest/gtest.h>

#include "service/client/address.h"
#include "service/client/service_client.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

using peers::Standin;

Value host_get_objects_record() {
  return Value::map({{"name", "host_getObjects"},
                     {"params", Value::list({"*attributes", "**filter"})},
                     {"args", Value::list({"self", "attributes"})},
                     {"varargs", Value()},
                     {"keywords", "filter"},
                     {"defaults", Value::list({Value::list()})},
                     {"deprecated", false}});
}

Value interface_records() {
  return Value::list(
      {host_get_objects_record(),
       Value::map({{"name", "echo_params"},
                   {"params", Value::list({"a", "*b"})},
                   {"args", Value::list({"self", "a", "b"})},
                   {"varargs", Value()},
                   {"keywords", Value()},
                   {"defaults", Value::list({5})}}),
       // No "args": left out of the offered methods.
       Value::map({{"name", "broken"}, {"params", Value::list()}, {"defaults", Value()}}),
       Value::map({{"name", "backend_exit"},
                   {"params", Value::list()},
                   {"args", Value::list({"self"})},
                   {"varargs", Value()},
                   {"keywords", Value()},
                   {"defaults", Value()}}),
       Value::map({{"name", "backend_getInterface"},
                   {"params", Value::list()},
                   {"args", Value::list({"self"})},
                   {"varargs", Value()},
                   {"keywords", Value()},
                   {"defaults", Value()}})});
}

class JsonRpcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new Standin("server"); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override { reset_address_caches(); }

  std::shared_ptr<ServiceClient> connected(const std::string& server, Value extra = Value::map()) {
    Value scenario = Value::map({{"server", server}, {"interface", interface_records()}});
    for (const auto& [k, v] : extra.as_map()) scenario[k] = v;
    peer_->scenario(scenario);
    peer_->reset_calls();
    ServiceClientOptions o;
    o.address = {peer_->address()};
    o.verify = {"accept_all"};
    o.jsonrpc_create_methods = true;
    auto c = ServiceClient::create(o);
    c->connect();
    return c;
  }

  // The headers of the last recorded call.
  static Value last_call() { return peer_->calls().as_list().back(); }

  static Standin* peer_;
};
Standin* JsonRpcTest::peer_ = nullptr;

TEST_F(JsonRpcTest, EncodingFollowsTheServerVersion) {
  struct Case {
    const char* server;
    const char* content_type;
    const char* content_encoding;  // "" for none
    const char* accept_encoding;
  };
  const Case cases[] = {
      {"zorvconfd 4.2.0.171", "application/msgpack", "lz4", "lz4"},
      {"zorvconfd 4.2.0.170", "application/json", "gzip", "gzip"},
      {"zorvconfd 4.2.0.0", "application/json", "gzip", "gzip"},
      {"zorvconfd 4.1.9", "application/json", "", "deflate, gzip, lz4"},
      {"other", "application/json", "", "deflate, gzip, lz4"},
  };
  Value params =
      Value::list({"text ä€", 1, 2.5, true, Value(), Value::bytes(std::string("\0\1", 2)),
                   Value::map({{"k", Value::list({int64_t{1} << 40})}})});
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.server);
    auto c = connected(cs.server);
    Value expected = params;
    if (std::string(cs.content_type) == "application/json")
      expected = Value::list(
          {"text ä€", 1, 2.5, true, Value(), Value::map({{"k", Value::list({int64_t{1} << 40})}})});
    Value sent = expected;
    Value result = c->jsonrpc("echo_params", sent);
    EXPECT_EQ(result, expected);
    Value call = last_call();
    const Value& h = *call.get("headers");
    EXPECT_EQ(h.get("Content-Type")->as_string(), cs.content_type);
    EXPECT_EQ(h.get("Accept")->as_string(), cs.content_type);
    EXPECT_EQ(h.get("Accept-Encoding")->as_string(), cs.accept_encoding);
    if (*cs.content_encoding)
      EXPECT_EQ(h.get("Content-Encoding")->as_string(), cs.content_encoding);
    else
      EXPECT_EQ(h.get("Content-Encoding"), nullptr);
    const Value& body = *call.get("body");
    EXPECT_EQ(body.get("jsonrpc")->as_string(), "2.0");
    EXPECT_EQ(body.get("method")->as_string(), "echo_params");
    EXPECT_EQ(body.get("id")->as_string().size(), 36u);
  }
}

TEST_F(JsonRpcTest, ErrorsOfTheService) {
  struct Case {
    Value error;
    bool result_only;
    const char* expected;  // ZorvRpcError message, or "" for a returned map
  };
  const Case cases[] = {
      {Value::map({{"status", 500},
                   {"body", R"({"error": {"message": "boom"}})"},
                   {"content_type", "application/json"}}),
       true, "boom"},
      {Value::map({{"status", 500}, {"body", "<html>x</html>"}}), true,
       "500 - Internal Server Error"},
      {Value::map({{"status", 200},
                   {"body", R"({"result": null, "error": "plain"})"},
                   {"content_type", "application/json"}}),
       true, "plain"},
      {Value::map(
           {{"status", 500}, {"body", R"({"result": 1})"}, {"content_type", "application/json"}}),
       true, "500 - Internal Server Error"},
      {Value::map({{"status", 404}, {"body", "<html>x</html>"}}), false, "404 - Not Found"},
      {Value::map(
           {{"status", 404}, {"body", R"({"result": 7})"}, {"content_type", "application/json"}}),
       false, ""},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.error.repr());
    auto c =
        connected("zorvconfd 4.1", Value::map({{"rpc_errors", Value::map({{"m", cs.error}})}}));
    JsonRpcOptions o;
    o.return_result_only = cs.result_only;
    if (!*cs.expected) {
      EXPECT_EQ(c->jsonrpc("m", Value::list(), o), Value::map({{"result", 7}}));
      continue;
    }
    try {
      c->jsonrpc("m", Value::list(), o);
      FAIL() << "no error";
    } catch (const ZorvRpcError& e) {
      EXPECT_EQ(e.message(), cs.expected);
    }
  }
}

TEST_F(JsonRpcTest, HttpRefusalsComeBeforeDecoding) {
  auto c =
      connected("zorvconfd 4.3",
                Value::map({{"rpc_errors", Value::map({{"m", Value::map({{"status", 403}})}})}}));
  EXPECT_THROW(c->jsonrpc("m"), ZorvServicePermissionError);
}

// An answer is kept in memory, so its size is bounded whatever its header
// announces: far more than the bound fails at once inside the error family,
// without setting memory aside for it (a 1 GB client could not).
TEST_F(JsonRpcTest, AnnouncedLengthsBeyondTheBoundFailInTheErrorFamily) {
  for (const char* length : {"3221225472", "4294967295", "268435457", "9223372036854775807"}) {
    SCOPED_TRACE(length);
    auto c = connected(
        "zorvconfd 4.1",
        Value::map(
            {{"rpc_raw",
              Value::map({{"m", Value::map({{"length", length}, {"body", "{\"result\": 1"}})}})}}));
    try {
      c->jsonrpc("m");
      FAIL() << "no error";
    } catch (const ZorvServiceConnectionError& e) {
      EXPECT_EQ(e.message(),
                "Response body larger than 268435456 bytes, the limit for answers kept in memory");
    }
  }
}

// The transport's bound holds for bodies without a length too, as they grow.
TEST_F(JsonRpcTest, BodiesGrowingBeyondTheBoundFail) {
  connected("zorvconfd 4.1",
            Value::map(
                {{"rpc_raw", Value::map({{"m", Value::map({{"length", Value()},
                                                           {"body", std::string(100, 'x')}})}})}}));
  for (std::size_t bound : {std::size_t(99), std::size_t(100)}) {
    SCOPED_TRACE(bound);
    HttpRequest request;
    request.method = "POST";
    request.url = peer_->url("/rpc");
    request.verify = TlsVerify::off();
    request.headers.add("Content-Type", "application/json");
    request.body = R"({"jsonrpc": "2.0", "id": 1, "method": "m", "params": []})";
    request.max_body_size = bound;
    HttpTransport transport;
    auto result = transport.perform(request);
    if (bound == 100) {
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
      EXPECT_EQ(std::get<HttpResponse>(result).body, std::string(100, 'x'));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(result));
    const auto& failure = std::get<TransportFailure>(result);
    EXPECT_EQ(failure.kind, TransportFailure::Kind::Body);
    EXPECT_EQ(failure.text,
              "Response body larger than 99 bytes, the limit for answers kept in memory");
  }
}

// A service that sends a byte now and then never trips the read time-out;
// the method's time-out bounds the whole answer.
TEST_F(JsonRpcTest, TricklingAnswerMeetsTheWholeAnswerTimeout) {
  auto c = connected(
      "zorvconfd 4.1",
      Value::map({{"rpc_raw", Value::map({{"m", Value::map({{"length", "100000"},
                                                            {"body", std::string(100, ' ')},
                                                            {"pause", 0.1}})}})}}));
  JsonRpcOptions o;
  o.connect_timeout = 1;
  o.read_timeout = 1;
  try {
    c->jsonrpc("m", Value::list(), o);
    FAIL() << "no error";
  } catch (const ZorvServiceTimeoutError& e) {
    EXPECT_TRUE(e.message().starts_with("Operation timed out after ")) << e.message();
  }
}

TEST_F(JsonRpcTest, NamedParametersArePlacedByTheInterface) {
  auto c = connected("zorvconfd 4.3.20");
  EXPECT_EQ(c->jsonrpc("echo_params", Value::map({{"b", 3}})), Value::list({Value(), 3}));
  EXPECT_EQ(c->jsonrpc("echo_params", Value::map({{"a", 1}})), Value::list({1}));
  try {
    c->jsonrpc("host_getObjects", Value::map({{"id", "a.b.c"}}));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid param 'id' for method 'host_getObjects'");
  }
  try {
    c->jsonrpc("unknown_method", Value::map({{"x", 1}}));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Method 'unknown_method' not found in interface description");
  }
}

TEST_F(JsonRpcTest, MethodsByName) {
  auto c =
      connected("zorvconfd 4.3.20",
                Value::map({{"rpc_results", Value::map({{"host_getObjects", Value::list({1})}})}}));
  EXPECT_EQ(c->offered_methods(),
            (std::vector<std::string>{"host_getObjects", "echo_params", "backend_exit",
                                      "backend_getInterface"}));
  EXPECT_FALSE(c->has_method("broken"));
  c->call_method("host_getObjects", {}, Map{{"type", "ZorvClient"}, {"id", "a.b.c"}});
  EXPECT_EQ(*last_call().get("body")->get("params"),
            Value::list({Value::list(), Value::map({{"type", "ZorvClient"}, {"id", "a.b.c"}})}));
  EXPECT_EQ(c->call_method("echo_params", {1}, {}), Value::list({1, 5}));
  try {
    c->call_method("echo_params", {}, {});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "echo_params() missing 1 required positional argument: 'a'");
  }
  try {
    c->call_method("echo_params", {1, 2, 3}, {});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "echo_params() takes 2 positional arguments but 3 were given");
  }
  EXPECT_EQ(c->call_method("backend_getInterface", {}, {}).size(), 5u);
  size_t before = peer_->calls().as_list().size();
  c->call_method("backend_exit", {}, {});
  EXPECT_FALSE(c->connected());
  auto calls = peer_->calls().as_list();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().get("path")->as_string(), "/session/logout");
  EXPECT_THROW(c->get_jsonrpc_method("nope"), ValueError);
}

TEST_F(JsonRpcTest, ResultsBecomeModelObjects) {
  Value hosts = Value::list({Value::map({{"type", "ZorvClient"}, {"id", "client.test.invalid"}})});
  peer_->scenario(Value::map(
      {{"server", "zorvconfd 4.3.20"},
       {"rpc_results", Value::map({{"host_getObjects", hosts}, {"host_getHashes", hosts}})}}));
  ServiceClientOptions o;
  o.address = {peer_->address()};
  o.verify = {"accept_all"};
  o.jsonrpc_create_objects = true;
  auto c = ServiceClient::create(o);
  Value objects = c->jsonrpc("host_getObjects");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(objects.as_list()[0].is_object());
  EXPECT_EQ(objects.as_list()[0].type_name(), "ZorvClient");
  EXPECT_TRUE(c->jsonrpc("host_getHashes").as_list()[0].is_map());
  JsonRpcOptions explicit_objects;
  explicit_objects.create_objects = true;
  EXPECT_TRUE(c->jsonrpc("host_getHashes", Value(), explicit_objects).as_list()[0].is_object());
  // Objects as parameters travel as their wire maps.
  c->jsonrpc("echo_params", Value::list({objects.as_list()[0]}));
  Value call = last_call();
  const Value& sent = call.get("body")->get("params")->as_list()[0];
  EXPECT_EQ(sent.get("type")->as_string(), "ZorvClient");
  EXPECT_EQ(sent.get("id")->as_string(), "client.test.invalid");
}

TEST_F(JsonRpcTest, OldServersLogOutWithBackendExit) {
  auto c = connected("zorvconfd 4.2.0.284");
  c->disconnect();
  Value call = last_call();
  EXPECT_EQ(call.get("path")->as_string(), "/rpc");
  EXPECT_EQ(call.get("body")->get("method")->as_string(), "backend_exit");
}

TEST_F(JsonRpcTest, FailedInterfaceLoadStillConnects) {
  auto c = connected(
      "zorvconfd 4.3",
      Value::map(
          {{"rpc_errors", Value::map({{"backend_getInterface", Value::map({{"status", 500}})}})}}));
  EXPECT_TRUE(c->connected());
  EXPECT_TRUE(c->jsonrpc_interface().empty());
}

}  // namespace
}  // namespace zorv::service
