#include "backend/jsonrpc_backend.h"

#include <gtest/gtest.h>

#include "backend/backend_dispatcher.h"
#include "backend/test_stack.h"
#include "service/test_peers.h"

namespace zorv::backend {
namespace {

using service::peers::Standin;

Value interface_records() {
  return Value::list({describe_method(make_descriptor("host_getIdents", {{"returnType", "str"}}, "filter")),
                      describe_method(make_descriptor("log_write", {{"logType"}, {"data"}, {"objectId", Value()}}))});
}

TEST(JsonRpcBackend, LearnsTheInterfaceAndCallsByName) {
  Standin peer("server");
  peer.scenario(Value::map({{"interface", interface_records()},
                            {"rpc_results", Value::map({{"host_getIdents", Value::list({"c1.dom.tld"})},
                                                        {"log_write", Value()}})}}));
  JSONRPCBackend remote(peer.address(), {{"verify_server_cert", false}, {"username", "u"}, {"password", "p"}});
  EXPECT_EQ(remote.hostname(), "localhost");
  EXPECT_TRUE(remote.has_method("log_write"));
  EXPECT_EQ(remote.call("host_getIdents", Map{{"returnType", "str"}}).repr(), "['c1.dom.tld']");
  EXPECT_EQ(remote.call("backend_getInterface").as_list().size(), 2u);
  // A binding error stays local.
  EXPECT_NE(error_of([&] { remote.call("log_write", Map{{"data", "x"}}); }).find("TypeError"), std::string::npos);
  remote.backend_exit();
  EXPECT_FALSE(remote.service()->connected());
}

TEST(JsonRpcBackend, ADispatcherOverARemoteBackendOffersItsExtendedOperations) {
  Standin peer("server");
  peer.scenario(Value::map({{"interface", interface_records()},
                            {"rpc_results", Value::map({{"host_getIdents", Value::list({"c9.dom.tld"})}})}}));
  std::string dir = service::peers::make_temp_dir("zorv-backend-conf");
  std::ofstream(dir + "/jsonrpc.conf")
      << "module = 'JSONRPC'\nconfig = {\n  'address': '" << peer.address()
      << "',\n  'verifyServerCert': False,\n}\n";
  {
    BackendDispatcher d({{"dispatchConfig", Value::list({Value::list({".*", Value::list({"jsonrpc"})})})},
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

}  // namespace
}  // namespace zorv::backend
