#include "formats/server_config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

TEST(ZorvConfFileTest, ReadsItsSectionsFromEitherForm) {
  ZorvConfFile legacy("/nonexistent");
  Map m = legacy.parse({"[groups]\n", "fileadmingroup = Kovrant\n", "readonly = a, B , c\n",
                        "empty =\n", "[packages]\n", "use_pigz = no\n", "[ldap_auth]\n",
                        "ldap_url = ldap://h/dc=x,dc=y\n", "group_filter = (objectclass=group)\n"});
  EXPECT_EQ(
      Value(m).repr(),
      "{'groups': {'fileadmingroup': 'kovrant', 'readonly': ['a', 'b', 'c']}, "
      "'packages': {'use_pigz': False}, "
      "'ldap_auth': {'ldap_url': 'ldap://h/dc=x,dc=y', 'group_filter': '(objectclass=group)'}}");
  EXPECT_FALSE(legacy.isPigzEnabled());
  EXPECT_TRUE(legacy.getZorvGroups("empty").is_null());
  EXPECT_EQ(legacy.getZorvAdminGroup(), "zorvadmin");

  ZorvConfFile toml("/nonexistent");
  (void)toml.parse({"[host]\n", "id = \"srv.example.org\"\n", "[groups]\n",
                    "admingroup = \"Admins\" # the admins\n", "[packages]\n", "use_pigz = false\n",
                    "[ldap_auth]\n", "ldap_url = \"ldaps://h\"\n"});
  EXPECT_EQ(toml.getZorvAdminGroup(), "admins");
  EXPECT_EQ(toml.getZorvFileAdminGroup(), "kovrant");
  EXPECT_FALSE(toml.isPigzEnabled());
  EXPECT_EQ(toml.get_ldap_auth_config().repr(), "{'ldap_url': 'ldaps://h'}");

  ZorvConfFile bad("/nonexistent");
  try {
    (void)bad.parse({"x = 1\n"});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Parse error in line 1: not in a section");
  }
}

TEST(HostKeyFileTest, SkipsBadLinesAndWritesSortedWithPrivateMode) {
  TempTree tree;
  const std::string key1 = "0123456789abcdef0123456789abcdef";
  const std::string key2 = "fedcba9876543210fedcba9876543210";
  HostKeyFile f(tree.path("pckeys"));
  (void)f.parse({"zz.example.org:" + key1 + "\n", "; comment\n", "aa.example.org : " + key2 + "\n",
                 "bb.example.org:  " + key2 + "  \n", "bad line\n", "not_a_host.x:" + key1 + "\n"});
  EXPECT_EQ(f.getZorvHostKey(Value("ZZ.example.org")).value_or(""), key1);
  EXPECT_FALSE(f.getZorvHostKey(Value("aa.example.org")));
  f.setZorvHostKey(Value("ab.example.org"), Value(key1));
  f.deleteZorvHostKey(Value("nothere.example.org"));
  f.generate();
  EXPECT_EQ(tree.read("pckeys"), "ab.example.org:" + key1 + "\nbb.example.org:" + key2 +
                                     "\nzz.example.org:" + key1 + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("pckeys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BackendACLFileTest, RulesAndErrors) {
  BackendACLFile f("/acl.conf");
  auto rules = f.parse({"method_.*: sys_group({admingroup}, attributes(!password)); self\n",
                        "host_get.*: zorv_client(a.b.c, attributes(x, !y)) ; all\n"});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].first, "method_.*");
  EXPECT_EQ(
      Value(rules[0].second[0].to_map()).repr(),
      "{'type': 'sys_group', 'allowAttributes': [], 'denyAttributes': ['password'], 'ids': ['" +
          ZORV_ADMIN_GROUP() + "']}");
  EXPECT_EQ(Value(rules[0].second[1].to_map()).repr(),
            "{'type': 'self', 'allowAttributes': [], 'denyAttributes': [], 'ids': []}");
  EXPECT_EQ(Value(rules[1].second[0].to_map()).repr(),
            "{'type': 'zorv_client', 'allowAttributes': ['x'], 'denyAttributes': ['y'], 'ids': "
            "['a.b.c']}");
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"nocolon", "Found bad formatted line 'nocolon' in acl file '/acl.conf'"},
      {"m:  ", "Found bad formatted line 'm:' in acl file '/acl.conf'"},
      {"m: bogus", "Unhandled acl type: 'bogus'"},
      {"m: self(name)", "Unhandled acl type param 'name' for acl type 'self'"},
      {"m: sys_user", "Bad formatted acl type 'sys_user': no params given"},
      {"m: sys_user(a", "Bad formatted acl entry 'sys_user(a': trailing ')' missing"},
      {"m: sys_user(attributes(a)", "Bad formatted acl type params 'attributes(a'"},
      {"m: sys_user((a))", "Bad formatted acl type params '(a)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      (void)f.parse({c.line});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
}

TEST(BackendDispatchConfigFileTest, BackendRulesGetEveryUsedBackend) {
  BackendDispatchConfigFile f("/dispatch.conf");
  auto rules =
      f.parse({"backend_.*: file\n", "host_.* : , mysql, file,\n", "broken line\n", ".*: ldap\n"});
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].first, "backend_.*");
  EXPECT_EQ(rules[0].second.size(), 3u);
  EXPECT_EQ(rules[0].second.back(), "file");
  EXPECT_EQ(rules[1].second, (std::vector<std::string>{"mysql", "file"}));
  EXPECT_EQ(f.getUsedBackends({".*: a, b\n"}), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zorv::formats
