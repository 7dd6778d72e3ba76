#include "backend/access_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/test_stack.h"

namespace zorv::backend {
namespace {

const char* const kKey1 = "0123456789abcdef0123456789abcdef";
const char* const kKey2 = "fedcba9876543210fedcba9876543210";
const char* const kDepotKey = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Users with passwords and groups; the administrator group is "zorvadmin",
// the read-only group "viewers".
class TableModule : public AuthModule {
 public:
  struct User {
    std::string password;
    std::set<std::string> groups;
  };
  explicit TableModule(std::map<std::string, User> users) : users_(std::move(users)) {}
  std::shared_ptr<AuthModule> get_instance() override {
    return std::make_shared<TableModule>(users_);
  }
  void authenticate(const std::string& username, const std::string& password) override {
    auto it = users_.find(username);
    if (it == users_.end() || it->second.password != password) throw ValueError("bad login");
  }
  std::set<std::string> get_groupnames(const std::string& username) override {
    auto it = users_.find(username);
    return it == users_.end() ? std::set<std::string>{} : it->second.groups;
  }
  std::string get_admin_groupname() const override { return "zorvadmin"; }
  std::set<std::string> get_read_only_groupnames() const override { return {"viewers"}; }

 private:
  std::map<std::string, User> users_;
};

Value entry(const char* type, std::vector<std::string> ids = {},
            std::vector<std::string> deny = {}) {
  std::vector<Value> id_values(ids.begin(), ids.end()), deny_values(deny.begin(), deny.end());
  return Value::map({{"type", type},
                     {"ids", Value(id_values)},
                     {"allowAttributes", Value::list()},
                     {"denyAttributes", Value(deny_values)}});
}

class AccessControlTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    call("host_createZorvClient", {{"id", "c1.dom.tld"},
                                   {"zorvHostKey", kKey1},
                                   {"hardwareAddress", "00:11:22:aa:bb:cc"},
                                   {"oneTimePassword", "once"}});
    call("host_createZorvClient", {{"id", "c2.dom.tld"}, {"zorvHostKey", kKey2}});
    call("host_createZorvDepotserver", {{"id", "d1.dom.tld"}, {"zorvHostKey", kDepotKey}});
    call("product_createLocalboot", {{"id", "prod1"},
                                     {"productVersion", "1.0"},
                                     {"packageVersion", "1"},
                                     {"description", "secret plans"}});
    module = std::make_shared<TableModule>(
        std::map<std::string, TableModule::User>{{"alice", {"alicepw", {"zorvadmin", "staff"}}},
                                                 {"bob", {"bobpw", {"staff"}}},
                                                 {"vera", {"verapw", {"viewers"}}}});
  }
  std::shared_ptr<BackendAccessControl> layer(const Value& acl) {
    return std::make_shared<BackendAccessControl>(stack, Map{{"acl", acl}},
                                                  AccessControlSetup{module});
  }
  Value acl() {
    return Value::list({
        Value::list(
            {"^host_getObjects$", Value::list({entry("self"), entry("sys_group", {"zorvadmin"})})}),
        Value::list({"^host_getHashes$", Value::list({entry("all", {}, {"zorvHostKey"})})}),
        Value::list({"^product_getObjects$",
                     Value::list({entry("all", {}, {"id", "type", "description"})})}),
        Value::list(
            {"^host_delete$|^configState_getClientToDepotserver$", Value::list({entry("self")})}),
        Value::list({"^config_", Value::list({entry("sys_user", {"bob"})})}),
        Value::list({"^host_getIdents$", Value::list({entry("zorv_client", {"C2.dom.tld"}),
                                                      entry("zorv_depotserver")})}),
        Value::list({".*", Value::list({entry("sys_group", {"zorvadmin"})})}),
    });
  }
  std::shared_ptr<AuthModule> module;
};

// Logs in as described: "user:password", "user:password|user:password" for
// one login after another; a failing login is part of the setup.
void login(BackendAccessControl& layer, const std::string& logins) {
  size_t start = 0;
  while (start <= logins.size() && !logins.empty()) {
    size_t end = logins.find('|', start);
    if (end == std::string::npos) end = logins.size();
    std::string one = logins.substr(start, end - start);
    size_t colon = one.find(':');
    try {
      layer.authenticate(one.substr(0, colon), one.substr(colon + 1));
    } catch (const BackendAuthenticationError&) {
    }
    start = end + 1;
  }
}

std::string ids_of(const Value& result) {
  std::string out;
  for (const auto& item : result.as_list()) {
    const Value& id = item.is_object() ? item.as_object()->get("id") : *item.as_map().get("id");
    out += (out.empty() ? "" : ",") + id.as_string();
  }
  return out;
}

TEST_F(AccessControlTest, CallerMethodParametersTable) {
  const std::string c1 = std::string("c1.dom.tld:") + kKey1;
  const std::string denied_host =
      "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user ";
  struct Case {
    std::string logins;
    std::string method;
    Map params;
    std::string expected;  // ids of the result, or the error
  } cases[] = {
      {"alice:alicepw", "host_getObjects", {}, "c1.dom.tld,c2.dom.tld,d1.dom.tld"},
      {c1, "host_getObjects", {}, "c1.dom.tld"},
      {"bob:bobpw", "host_getObjects", {}, ""},
      {"", "host_getObjects", {}, denied_host + "'None'"},
      // A failed login after an administrator's keeps nothing of it.
      {"alice:alicepw|root:wrong", "host_getObjects", {}, denied_host + "'root'"},
      {"alice:alicepw|alice:wrong", "host_getObjects", {}, denied_host + "'alice'"},
      // A failed host login does not make the caller that host.
      {"c1.dom.tld:" + std::string(kKey2), "host_getObjects", {}, denied_host + "'c1.dom.tld'"},
      // A failed login as a listed user grants nothing.
      {"bob:wrong",
       "config_getObjects",
       {},
       "ZorvServicePermissionError: Access to method 'config_getObjects' denied for user 'bob'"},
      {"bob:bobpw", "config_getObjects", {}, ""},
      {"alice:alicepw",
       "config_getObjects",
       {},
       "ZorvServicePermissionError: Access to method 'config_getObjects' denied for user 'alice'"},
      // Own-object grants do not reach other hosts through id parameters.
      {c1,
       "host_delete",
       {{"id", "c2.dom.tld"}},
       "ZorvServicePermissionError: Access to method 'host_delete' denied for user 'c1.dom.tld': "
       "Only own objects may be named"},
      {c1,
       "host_delete",
       {{"id", Value()}},
       "ZorvServicePermissionError: Access to method 'host_delete' denied for user 'c1.dom.tld': "
       "Only own objects may be named"},
      {c1,
       "host_delete",
       {{"id", Value::list()}},
       "ZorvServicePermissionError: Access to method 'host_delete' denied for user 'c1.dom.tld': "
       "Only own objects may be named"},
      {c1,
       "configState_getClientToDepotserver",
       {{"clientIds", Value::list({"c1.dom.tld", "c2.dom.tld"})}},
       "ZorvServicePermissionError: Access to method 'configState_getClientToDepotserver' denied "
       "for user 'c1.dom.tld': Only own objects may be named"},
      // Client and depot entries, ids compared lower-cased.
      {"c2.dom.tld:" + std::string(kKey2), "host_getIdents", {}, "ok"},
      {c1,
       "host_getIdents",
       {},
       "ZorvServicePermissionError: Access to method 'host_getIdents' denied for user "
       "'c1.dom.tld'"},
      {std::string("d1.dom.tld:") + kDepotKey, "host_getIdents", {}, "ok"},
      // Remote-only and layer-external methods are decided too.
      {"bob:bobpw",
       "backend_getOptions",
       {},
       "ZorvServicePermissionError: Access to method 'backend_getOptions' denied for user 'bob'"},
  };
  for (const auto& c : cases) {
    auto l = layer(acl());
    login(*l, c.logins);
    std::string got;
    try {
      Value result = l->call(c.method, c.params);
      got = c.expected == "ok" ? "ok" : ids_of(result);
    } catch (const Exception& e) {
      got = std::string(e.class_name()) + ": " + e.message();
    }
    EXPECT_EQ(got, c.expected) << c.logins << " " << c.method << " " << Value(c.params).repr();
  }
}

TEST_F(AccessControlTest, AttributeFilteringKeepsIdentityAndDropsDenied) {
  auto l = layer(acl());
  l->authenticate("bob", "bobpw");
  Value hashes = l->call("host_getHashes");
  ASSERT_EQ(hashes.as_list().size(), 3u) << hashes.repr();
  for (const auto& hash : hashes.as_list()) {
    ASSERT_TRUE(hash.is_map()) << hash.repr();
    EXPECT_FALSE(hash.as_map().contains("zorvHostKey"));
    EXPECT_TRUE(hash.as_map().contains("id"));
  }
  Value products = l->call("product_getObjects");
  ASSERT_EQ(products.as_list().size(), 1u);
  ObjectPtr product = products.as_list()[0].as_object();
  EXPECT_EQ(product->get("id"), Value("prod1"));
  EXPECT_TRUE(product->get("description").is_null());
  // The client sees its own record with its key, no other.
  l->authenticate("c1.dom.tld", kKey1);
  Value own = l->call("host_getObjects");
  ASSERT_EQ(own.as_list().size(), 1u);
  EXPECT_EQ(own.as_list()[0].as_object()->get("zorvHostKey"), Value(kKey1));
}

TEST_F(AccessControlTest, HostLoginForms) {
  auto l = layer(acl());
  l->authenticate("00:11:22:AA:BB:CC", kKey1);
  EXPECT_EQ(*l->user_store().username, "c1.dom.tld");
  l->authenticate("c2.dom.tld.", kKey2);
  EXPECT_EQ(*l->user_store().username, "c2.dom.tld");
  EXPECT_FALSE(l->user_store().isAdmin);
  l->authenticate("d1.dom.tld", kDepotKey);
  EXPECT_TRUE(l->user_store().isAdmin);
  EXPECT_EQ(error_of([&] {
              l->authenticate("nohost.dom.tld", kKey1);
            }).find("ZorvServiceAuthenticationError: Host 'nohost.dom.tld' not found in backend"),
            0u);
  EXPECT_EQ(error_of([&] { l->authenticate("c1.dom.tld", ""); }),
            "ZorvServiceAuthenticationError: No password specified");
  EXPECT_EQ(error_of([&] { l->authenticate("c1.dom.tld", kKey2); }),
            "ZorvServiceAuthenticationError: Authentication of host 'c1.dom.tld' failed "
            "(auth_type=zorv-hostkey)");
  l->authenticate("vera", "verapw");
  EXPECT_TRUE(l->user_store().isReadOnly);
  EXPECT_EQ(l->call("accessControl_getUserGroups").repr(), "['viewers']");
}

TEST_F(AccessControlTest, OneTimePasswordWorksOnceEvenConcurrently) {
  auto l = layer(acl());
  std::atomic<int> successes = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      UserStore own;
      BackendAccessControl mine(stack, Map{{"acl", acl()}},
                                AccessControlSetup{module, [&own]() -> UserStore& { return own; }});
      try {
        mine.authenticate("c1.dom.tld", "once");
        ++successes;
      } catch (const BackendAuthenticationError&) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(successes.load(), 1);
  EXPECT_NE(error_of([&] { l->authenticate("c1.dom.tld", "once"); }), "");
  l->authenticate("c1.dom.tld", kKey1);
  EXPECT_TRUE(l->user_store().authenticated);
}

TEST_F(AccessControlTest, DefaultAclAndForcedGroupsAreNotRemote) {
  auto l = layer(Value::list());
  l->authenticate("alice", "alicepw");
  EXPECT_EQ(l->call("host_getObjects").as_list().size(), 3u);
  l->authenticate("bob", "bobpw");
  EXPECT_EQ(error_of([&] { l->call("host_getObjects"); }),
            "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user 'bob'");
  // Choosing one's own groups is no service method.
  EXPECT_FALSE(l->has_method("authenticate"));
  EXPECT_NE(error_of([&] {
              l->call("authenticate", Map{{"username", "bob"},
                                          {"password", "bobpw"},
                                          {"forceGroups", Value::list({"zorvadmin"})}});
            }),
            "");
  EXPECT_EQ(error_of([&] { BackendAccessControl again(l); }),
            "BackendConfigurationError: Cannot use BackendAccessControl instance as backend");
}

}  // namespace
}  // namespace zorv::backend
