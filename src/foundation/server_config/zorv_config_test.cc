#include "foundation/server_config/zorv_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/errors.h"
#include "foundation/server_config/server_test_fixture.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv {
namespace {

constexpr const char* kDepotJsonrpc =
    "# backend\nconfig = {\n  \"address\": \"https://Config.Example.ORG/rpc\",\n"
    "  \"username\": \"depot1.example.org\",\n"
    "  \"password\": \"0123456789abcdef0123456789abcdef\",  # host key\n}\n";

std::string python_toml(const std::string& text) {
  return test_support::run_python(
      "import sys, tomllib\nprint(repr(tomllib.load(open(sys.argv[1], 'rb'))), end='')\n", text);
}

class ZorvConfigTest : public ServerFilesTest {};

TEST_F(ZorvConfigTest, UpgradesTheOlderFormAndCompletesIdentity) {
  tree_.write("etc/zorv/zorv.conf",
              "# older file\n[groups]\nadmingroup = MyAdmins\n[packages]\nuse_pigz = True\n"
              "[extra]\nnote = C:\\path\\x\n");
  tree_.write("etc/zorv/global.conf", "# x\nhostname = Config.Example.Org\n");
  tool("mysql", "exit 1\n");
  ZorvConfig config(true, conf());
  EXPECT_EQ(config.get("groups", "admingroup"), Value("myadmins"));
  EXPECT_EQ(config.get("packages", "use_pigz"), Value(true));
  EXPECT_EQ(config.get("host", "server-role"), Value("configserver"));
  EXPECT_EQ(config.get("host", "id"), Value("config.example.org"));
  EXPECT_EQ(config.get("service", "url"), Value("https://localhost:4447"));
  std::string text = tree_.read("etc/zorv/zorv.conf");
  EXPECT_EQ(python_toml(text),
            "{'groups': {'admingroup': 'MyAdmins'}, 'packages': {'use_pigz': True}, 'extra': "
            "{'note': 'C:\\\\path\\\\x'}, 'host': {'server-role': 'configserver', 'id': "
            "'config.example.org', 'key': ''}, 'service': {'url': 'https://localhost:4447'}}");
  EXPECT_EQ(text.rfind("# older file\n[groups]\nadmingroup = \"MyAdmins\"\n", 0), 0u) << text;

  // A second process start reads the same file and changes nothing, escapes included.
  ZorvConfig again(true, conf());
  EXPECT_EQ(again.get("groups", "admingroup"), Value("myadmins"));
  EXPECT_EQ(tree_.read("etc/zorv/zorv.conf"), text);
}

TEST_F(ZorvConfigTest, DepotServerWithoutFileBootstrapsFromTheBackend) {
  tree_.write("etc/zorv/dispatch.conf", "# rules\n.* : jsonrpc\n");
  tree_.write("etc/zorv/jsonrpc.conf", kDepotJsonrpc);
  ZorvConfig config(true, conf());
  EXPECT_EQ(config.get("host"), Value::map({{"id", "depot1.example.org"},
                                            {"key", "0123456789abcdef0123456789abcdef"},
                                            {"server-role", "depotserver"}}));
  EXPECT_EQ(python_toml(tree_.read("etc/zorv/zorv.conf")),
            "{'host': {'server-role': 'depotserver', 'id': 'depot1.example.org', 'key': "
            "'0123456789abcdef0123456789abcdef'}, 'service': {'url': "
            "'https://config.example.org:4447'}}");
  struct stat st {};
  ASSERT_EQ(::stat(conf().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(ZorvConfigTest, BadInputFailsAndChangesNothing) {
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"[groups]\nadmingroup = \"My Admins\"\n",
       "Group names do not allow spaces. Please remove spaces from group names in the config "
       "file."},
      {"[host]\nid = \"a\"\nid = \"b\"\n", "(at line 3"},
      {"[host\n", "(at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tree_.write("etc/zorv/zorv.conf", "[groups]\nadmingroup = \"first\"\n");
    ZorvConfig config(false, conf());
    EXPECT_EQ(config.get("groups", "admingroup"), Value("first"));
    tree_.write("etc/zorv/zorv.conf", c.file);
    struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
    ::utimensat(AT_FDCWD, conf().c_str(), times, 0);
    try {
      (void)config.get("groups", "admingroup");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_NE(e.message().find(c.error), std::string::npos) << e.message();
    }
    EXPECT_EQ(tree_.read("etc/zorv/zorv.conf"), c.file);
    EXPECT_THROW((void)config.get("groups", "admingroup"), ValueError);
  }
}

TEST_F(ZorvConfigTest, TypedAccess) {
  ZorvConfig config(false, conf());
  config.set("packages", "use_pigz", Value(false));
  EXPECT_EQ(config.get("packages", "use_pigz"), Value(false));
  struct Case {
    std::string category, key;
    Value value;
    std::string error;
  };
  const Case cases[] = {
      {"packages", "use_pigz", Value("yes"),
       "Wrong type 'str' for config 'use_pigz' (bool) in category 'packages'"},
      {"groups", "readonly", Value(5),
       "Wrong type 'int' for config 'readonly' (str) in category 'groups'"},
      {"nope", "x", Value(""), "Invalid category 'nope'"},
      {"host", "name", Value(""), "Invalid config 'name' for category 'host'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      config.set(c.category, c.key, c.value);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  config.set("groups", "readonly", Value());
  EXPECT_EQ(config.get("groups", "readonly"), Value(""));
  EXPECT_EQ(config.get("depot_user"),
            Value::map({{"username", "kovrant"}, {"home", "/var/lib/zorv"}}));
  try {
    (void)config.get("nope");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Invalid category 'nope'");
  }
}

TEST_F(ZorvConfigTest, PersistentSetKeepsCommentsAndUnknownKeys) {
  std::string original =
      "# Managed by hand: keep this comment\n[host]\nid = \"srv.example.org\"  # fixed\n"
      "key = \"k1234\"\nserver-role = \"configserver\"\n\n[service]\nurl = \"https://a:4447\"\n"
      "\n[ldap_auth]\nextra = [\"x\", 1]\n\n[other_tool]\nsetting = \"a\\tb\"\n";
  tree_.write("etc/zorv/zorv.conf", original);
  ZorvConfig config(true, conf());
  EXPECT_EQ(tree_.read("etc/zorv/zorv.conf"), original);
  config.set("ldap_auth", "use_member_of_rdn", Value(true), true);
  config.set("host", "id", Value("new.example.org"), true);
  std::string text = tree_.read("etc/zorv/zorv.conf");
  EXPECT_NE(text.find("# Managed by hand: keep this comment\n"), std::string::npos);
  EXPECT_NE(text.find("id = \"new.example.org\"  # fixed\n"), std::string::npos);
  EXPECT_EQ(python_toml(text),
            "{'host': {'id': 'new.example.org', 'key': 'k1234', 'server-role': 'configserver'}, "
            "'service': {'url': 'https://a:4447'}, 'ldap_auth': {'extra': ['x', 1], "
            "'ldap_url': '', 'bind_user': '', 'group_filter': '', 'use_member_of_rdn': True}, "
            "'other_tool': {'setting': 'a\\tb'}, 'groups': {'fileadmingroup': 'zorvfileadmins', "
            "'admingroup': 'zorvadmin', 'readonly': ''}, 'depot_user': {'username': 'kovrant', "
            "'home': '/var/lib/zorv'}, 'packages': {'use_pigz': True}}");
  ZorvConfig reread(false, conf());
  EXPECT_EQ(reread.get("ldap_auth", "use_member_of_rdn"), Value(true));
}

}  // namespace
}  // namespace zorv
