#include "backend/jsonrpc_backend.h"

#include <gtest/gtest.h>

#include "backend/backend_dispatcher.h"
#include "backend/test_stack.h"
#include "foundation/coding/json.h"
#include "service/test_peers.h"

namespace zorv::backend {
namespace {

using service::peers::Standin;

Value interface_records() {
  return Value::list(
      {describe_method(make_descriptor("host_getIdents", {{"returnType", "str"}}, "filter")),
       describe_method(
           make_descriptor("log_write", {{"logType"}, {"data"}, {"objectId", Value()}}))});
}

TEST(JsonRpcBackend, LearnsTheInterfaceAndCallsByName) {
  Standin peer("server");
  peer.scenario(Value::map(
      {{"interface", interface_records()},
       {"rpc_results",
        Value::map({{"host_getIdents", Value::list({"c1.dom.tld"})}, {"log_write", Value()}})}}));
  JSONRPCBackend remote(peer.address(),
                        {{"verify_server_cert", false}, {"username", "u"}, {"password", "p"}});
  EXPECT_EQ(remote.hostname(), "localhost");
  EXPECT_TRUE(remote.has_method("log_write"));
  EXPECT_EQ(remote.call("host_getIdents", Map{{"returnType", "str"}}).repr(), "['c1.dom.tld']");
  EXPECT_EQ(remote.call("backend_getInterface").as_list().size(), 2u);
  // A binding error stays local.
  EXPECT_NE(error_of([&] {
              remote.call("log_write", Map{{"data", "x"}});
            }).find("TypeError"),
            std::string::npos);
  remote.backend_exit();
  EXPECT_FALSE(remote.service()->connected());
}

TEST(JsonRpcBackend, ADispatcherOverARemoteBackendOffersItsExtendedOperations) {
  Standin peer("server");
  peer.scenario(
      Value::map({{"interface", interface_records()},
                  {"rpc_results", Value::map({{"host_getIdents", Value::list({"c9.dom.tld"})}})}}));
  std::string dir = service::peers::make_temp_dir("zorv-backend-conf");
  std::ofstream(dir + "/jsonrpc.conf") << "module = 'JSONRPC'\nconfig = {\n  'address': '"
                                       << peer.address() << "',\n  'verifyServerCert': False,\n}\n";
  {
    BackendDispatcher d(
        {{"dispatchConfig", Value::list({Value::list({".*", Value::list({"jsonrpc"})})})},
         {"backendConfigDir", dir}});
    EXPECT_TRUE(d.is_extended_config_data_backend());
    EXPECT_EQ(d.call("host_getIdents").repr(), "['c9.dom.tld']");
    // Names the remote service lacks are not offered.
    EXPECT_FALSE(d.has_method("host_getObjects"));
    d.backend_exit();
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonRpcBackend, ConnectOnInitFalseOffersOnlyTheBaseMethods) {
  JSONRPCBackend remote("https://127.0.0.1:9", {{"connectOnInit", false}});
  EXPECT_FALSE(remote.has_method("host_getIdents"));
  EXPECT_TRUE(remote.has_method("backend_getInterface"));
  EXPECT_EQ(remote.name(), "jsonrpc");
}

TEST(JsonRpcBackend, StrictVerificationRefusesAnUnknownCertificate) {
  Standin peer("server");
  EXPECT_NE(error_of([&] { JSONRPCBackend remote(peer.address(), {}); }), "");
}

// A failure of the service reaches the caller of a remote method as the
// service client's error class: HTTP 401 and 403 as the authentication and
// permission errors the backend layers raise too, a JSON-RPC error object as
// an RPC error carrying the service's message.
TEST(JsonRpcBackend, ServiceFailuresKeepTheirErrorClasses) {
  Standin peer("server");
  auto reply_error = [](const char* cls, const char* message) {
    return coding::json_encode(Value::map(
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"result", Value()},
         {"error", Value::map({{"code", 0},
                               {"message", message},
                               {"data", Value::map({{"class", cls}, {"details", "trace"}})}})}}));
  };
  auto failure = [](int status, const std::string& body, const char* type) {
    return Value::map({{"status", status}, {"body", body}, {"content_type", type}});
  };
  struct Case {
    std::string method;
    Value reply;
    std::string error;
  } cases[] = {
      {"host_missing",
       failure(500, reply_error("BackendMissingDataError", "Backend missing data error: no host"),
               "application/json"),
       "ZorvRpcError: Backend missing data error: no host"},
      {"host_denied",
       failure(200, reply_error("BackendPermissionDeniedError", "Access denied"),
               "application/json"),
       "ZorvRpcError: Access denied"},
      {"host_auth", failure(401, "login required", "text/plain"),
       "ZorvServiceAuthenticationError: 401 Client Error: Unauthorized for url: " +
           peer.url("/rpc")},
      {"host_forbidden", failure(403, "no", "text/plain"),
       "ZorvServicePermissionError: 403 Client Error: Forbidden for url: " + peer.url("/rpc")},
      {"host_broken", failure(500, "<html>boom</html>", "text/html"),
       "ZorvRpcError: 500 - Internal Server Error"},
  };
  std::vector<Value> records;
  Map errors;
  for (const auto& c : cases) {
    records.push_back(describe_method(make_descriptor(c.method, {})));
    errors.set(c.method, c.reply);
  }
  records.push_back(describe_method(make_descriptor("host_fine", {})));
  peer.scenario(Value::map({{"interface", Value(records)},
                            {"rpc_errors", Value(errors)},
                            {"rpc_results", Value::map({{"host_fine", "ok"}})}}));
  JSONRPCBackend remote(peer.address(), {{"verifyServerCert", false}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(error_of([&] { remote.call(c.method); }), c.error);
  }
  // A failed call leaves the connection usable.
  EXPECT_EQ(remote.call("host_fine").repr(), "'ok'");
  remote.backend_exit();
}

// verifyServerCert: the service's certificate is checked against the CA
// file, which the client then keeps up to date from the service.
TEST(JsonRpcBackend, VerificationAgainstAGivenCaFile) {
  const std::string& pki = service::peers::pki();
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Standin peer("server");
  peer.scenario(
      Value::map({{"interface", interface_records()},
                  {"ca_pem", read(pki + "/ca.pem")},
                  {"rpc_results", Value::map({{"host_getIdents", Value::list({"c1"})}})}}));
  std::string dir = service::peers::make_temp_dir("zorv-backend-ca");
  std::ofstream(dir + "/trusted.pem") << read(pki + "/ca.pem");
  std::ofstream(dir + "/other.pem") << read(pki + "/other_ca.pem");
  {
    JSONRPCBackend trusted(peer.address(),
                           {{"verify_server_cert", true}, {"ca_cert_file", dir + "/trusted.pem"}});
    EXPECT_EQ(trusted.call("host_getIdents").repr(), "['c1']");
    trusted.backend_exit();
  }
  // Another CA's certificate does not vouch for the service.
  EXPECT_EQ(error_of([&] {
              JSONRPCBackend other(
                  peer.address(), {{"verifyServerCert", true}, {"caCertFile", dir + "/other.pem"}});
            }).rfind("ZorvServiceVerificationError: ", 0),
            0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorv::backend
