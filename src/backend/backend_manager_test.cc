#include "backend/backend_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/memory_backend.h"
#include "backend/test_stack.h"

namespace zorv::backend {
namespace {

class StaticModule : public AuthModule {
 public:
  std::shared_ptr<AuthModule> get_instance() override { return std::make_shared<StaticModule>(); }
  void authenticate(const std::string& username, const std::string& password) override {
    if (!((username == "alice" && password == "alicepw") ||
          (username == "bob" && password == "bobpw")))
      throw ValueError("bad login");
  }
  std::set<std::string> get_groupnames(const std::string& username) override {
    return username == "alice" ? std::set<std::string>{"zorvadmin"}
                               : std::set<std::string>{"staff"};
  }
  std::string get_admin_groupname() const override { return "zorvadmin"; }
  std::set<std::string> get_read_only_groupnames() const override { return {}; }
};

// Configuration files written by the test: dispatch rules, one in-memory
// store, and an ACL file; the store is shared by every request's stack.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-factory-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    std::filesystem::create_directory(dir + "/backends");
    std::filesystem::create_directory(dir + "/extend.d");
    std::ofstream(dir + "/dispatch.conf") << ".* : memory\n";
    std::ofstream(dir + "/backends/memory.conf")
        << "module = \"Memory\"\nconfig = {\"depotId\": \"d1.dom.tld\", "
           "\"auditHardwareConfigFile\": \""
        << hardware_config_file() << "\"}\n";
    std::ofstream(dir + "/acl.conf")
        << "host_getObjects: self; sys_group(zorvadmin)\nhost_delete: self\n"
           ".*: sys_group(zorvadmin)\n";
    std::ofstream(dir + "/empty_acl.conf") << "";
    registerBackendKind("Memory", [this](const Map& options, Backend* context) -> BackendPtr {
      if (!store) store = std::make_shared<MemoryBackend>(options, context);
      store->_setContext(context);
      return store;
    });
    auto admin = make("alice", "alicepw");
    admin->call("host_createZorvClient",
                {{"id", "c1.dom.tld"}, {"zorvHostKey", "0123456789abcdef0123456789abcdef"}});
    admin->call("host_createZorvClient", {{"id", "c2.dom.tld"}});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::shared_ptr<BackendManager> make(const std::string& user, const std::string& password,
                                       const std::string& acl = "acl.conf",
                                       std::vector<std::string> postpath = {}) {
    return backendManagerFactory(user, password, dir + "/dispatch.conf", dir + "/backends",
                                 dir + "/extend.d", dir + "/" + acl, "", postpath,
                                 AccessControlSetup{std::make_shared<StaticModule>()});
  }
  std::string dir;
  std::shared_ptr<MemoryBackend> store;
};

TEST_F(FactoryTest, EveryRequestStackIsAccessChecked) {
  struct Case {
    std::string user, password, acl;
    std::vector<std::string> postpath;
    std::string method;
    std::string expected;
    Map params;
  } cases[] = {
      {"alice", "alicepw", "acl.conf", {}, "host_getObjects", "2"},
      {"c1.dom.tld", "0123456789abcdef0123456789abcdef", "acl.conf", {}, "host_getObjects", "1"},
      {"bob", "bobpw", "acl.conf", {}, "host_getObjects", "0"},
      {"bob",
       "bobpw",
       "acl.conf",
       {},
       "host_getIdents",
       "ZorvServicePermissionError: Access to method 'host_getIdents' denied for user 'bob'"},
      // An empty or missing ACL file is the default ACL: administrators only.
      {"bob",
       "bobpw",
       "empty_acl.conf",
       {},
       "host_getObjects",
       "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user 'bob'"},
      {"bob",
       "bobpw",
       "missing.conf",
       {},
       "host_getObjects",
       "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user 'bob'"},
      {"alice", "alicepw", "missing.conf", {}, "host_getObjects", "2"},
      // One named backend is access-checked too.
      {"bob", "bobpw", "acl.conf", {"backend", "memory"}, "host_getObjects", "0"},
      {"bob",
       "bobpw",
       "acl.conf",
       {"backend", "memory"},
       "config_getObjects",
       "ZorvServicePermissionError: Access to method 'config_getObjects' denied for user 'bob'"},
      {"bob",
       "wrong",
       "acl.conf",
       {},
       "host_getObjects",
       "ZorvServiceAuthenticationError: Authentication failed for user 'bob': bad login "
       "(auth_type=auth-module)"},
      {"c1.dom.tld",
       "fedcba9876543210fedcba9876543210",
       "acl.conf",
       {},
       "host_getObjects",
       "ZorvServiceAuthenticationError: Authentication of host 'c1.dom.tld' failed "
       "(auth_type=zorv-hostkey)"},
      // Own-object grants never reach other objects named by id, nor all of them.
      {"c1.dom.tld",
       "0123456789abcdef0123456789abcdef",
       "acl.conf",
       {},
       "host_delete",
       "ZorvServicePermissionError: Access to method 'host_delete' denied for user 'c1.dom.tld': "
       "Only own objects may be named",
       {{"id", "c2.dom.tld"}}},
      {"c1.dom.tld",
       "0123456789abcdef0123456789abcdef",
       "acl.conf",
       {},
       "host_delete",
       "ZorvServicePermissionError: Access to method 'host_delete' denied for user 'c1.dom.tld': "
       "Only own objects may be named",
       {{"id", Value()}}},
      {"c1.dom.tld",
       "0123456789abcdef0123456789abcdef",
       "acl.conf",
       {},
       "host_getIdents",
       "ZorvServicePermissionError: Access to method 'host_getIdents' denied for user "
       "'c1.dom.tld'"},
      // The login with chosen groups is no service method.
      {"bob",
       "bobpw",
       "acl.conf",
       {},
       "authenticate",
       "AttributeError: 'BackendManager' object has no attribute 'authenticate'",
       {{"username", "bob"}, {"password", "bobpw"}, {"forceGroups", Value::list({"zorvadmin"})}}},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      auto manager = make(c.user, c.password, c.acl, c.postpath);
      ASSERT_NE(manager->backendAccessControl(), nullptr);
      got = std::to_string(manager->call(c.method, c.params).as_list().size());
    } catch (const Exception& e) {
      got = std::string(e.class_name()) + ": " + e.message();
    }
    EXPECT_EQ(got, c.expected) << c.user << " " << c.acl << " " << c.method;
  }
  EXPECT_EQ(error_of([&] {
              make("alice", "alicepw", "acl.conf", {"extend", "../x"});
            }),
            "ValueError: Extension config path '../x' refused");
}

}  // namespace
}  // namespace zorv::backend
