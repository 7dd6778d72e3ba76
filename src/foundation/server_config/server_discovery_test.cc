#include "foundation/server_config/server_discovery.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/server_config/server_test_fixture.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv {
namespace {

TEST(PythonLiteralTest, AgreesWithPythonsLiteralReader) {
  const std::vector<std::string> literals = {
      R"({"address": "https://h/rpc", 'username': 'u', "n": -12, "f": 1.5e3, "t": True})",
      R"({'a': [1, (2,), (3), [], {}], 'b': None, 'c': False, 'd': "x" 'y'})",
      R"({"esc": "tab\there\nnl \\ \" \x41\u00e4\U0001F600 \101", 'raw': r'a\nb'})",
      R"({"multi": """line1
line2""", 'hex': 0x1F, 'under': 1_000, 'nested': {'k': [{'x': ('a', 'b',)}]},})",
      R"([0, 00, 0_0, 0x_1f, -0xA_b, 07.5, 1_0.2_5e1_0, .5, 5., 1e-3, -7, +8, 'ä€😀'])",
      R"({  # comment
  "k": 'v',  # another
})",
  };
  std::string ours, input;
  for (const auto& text : literals) {
    ours += parse_python_literal(text).repr() + "\n";
    input += text + "\n\x1e\n";
  }
  std::string python = test_support::run_python(R"PY(
import ast, sys
for chunk in open(sys.argv[1], encoding="utf-8").read().split("\n\x1e\n")[:-1]:
    print(repr(ast.literal_eval(chunk)))
)PY",
                                                input);
  EXPECT_EQ(ours, python);
}

TEST(PythonLiteralTest, RefusesWhatIsNoLiteral) {
  for (std::string text :
       std::vector<std::string>{"{'a': open('/etc/passwd').read()}", "__import__('os')", "{'a': 1",
                                "[1, 2", "'unterminated", "{'a': 1} + {}", "1 if True else 2",
                                std::string(200, '[') + std::string(200, ']'),
                                // Python's own syntax refuses these numbers.
                                "07", "0_7", "1__0", "1_", "1_.5", "1e_5", "0x", "0x1__f", "1.e",
                                // Python reads its source as UTF-8.
                                "{'a\xff': 1}", "'\xc3'", "'''\xed\xa0\x80'''"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_python_literal(text), ValueError);
  }
}

class ServerDiscoveryTest : public ServerFilesTest {};

TEST_F(ServerDiscoveryTest, BackendFilesAreReadAsData) {
  EXPECT_TRUE(read_backend_config_file(tree_.path("etc/zorv/missing.conf")).empty());
  std::string path = tree_.write(
      "etc/zorv/jsonrpc.conf",
      "# -*- coding: utf-8 -*-\nmodule = 'JSONRPC'\nconfig = {'address': 'a'}\n"
      "config = {\n    \"address\": \"https://h:4447\",\n    \"password\": \"pw123456\",\n}\n");
  EXPECT_EQ(Value(read_backend_config_file(path)).repr(),
            "{'address': 'https://h:4447', 'password': 'pw123456'}");
  std::string none = tree_.write("etc/zorv/none.conf", "module = 'x'\nconfiguration = {}\n");
  try {
    (void)read_backend_config_file(none);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "No 'config' assignment in " + none);
  }
  std::string code = tree_.write("etc/zorv/code.conf", "config = dict(a=__import__('os'))\n");
  EXPECT_THROW((void)read_backend_config_file(code), ValueError);
}

TEST_F(ServerDiscoveryTest, RoleAndDaemonUser) {
  EXPECT_EQ(get_role(), "configserver");
  EXPECT_EQ(get_zorvconfd_user(), "zorvconfd");
  tree_.write("etc/zorv/dispatch.conf", "# .* : jsonrpc\nbackend_.* : mysql\n");
  EXPECT_EQ(get_role(), "configserver");
  tree_.write("etc/zorv/dispatch.conf", "# x\n.*   : jsonrpc\n");
  EXPECT_EQ(get_role(), "depotserver");
  tree_.write("etc/zorv/zorvconfd.conf", "# run-as-user = no\n  run-as-user =  zorvd  \n");
  reset_server_discovery_cache();
  EXPECT_EQ(get_zorvconfd_user(), "zorvd");
}

TEST_F(ServerDiscoveryTest, HostIdSources) {
  tree_.write("etc/zorv/global.conf", "hostname=bad_name\n");
  set_environment_variable("ZORV_HOSTNAME", "From.Env.Example.org");
  EXPECT_EQ(get_host_id("configserver"), "from.env.example.org");
  set_environment_variable("ZORV_HOST_ID", "id.env.example.org");
  EXPECT_EQ(get_host_id("configserver"), "id.env.example.org");
  tree_.write("etc/zorv/global.conf", "# hostname = x\nhostname = Cfg.Example.Org extra\n");
  EXPECT_EQ(get_host_id("configserver"), "cfg.example.org");
  tree_.write("etc/zorv/jsonrpc.conf", "config = {'username': 'depot.example.org'}\n");
  EXPECT_EQ(get_host_id("depotserver"), "depot.example.org");
}

TEST_F(ServerDiscoveryTest, ServiceUrlOfADepot) {
  struct Case {
    std::string address, want;
  };
  const Case cases[] = {
      {"https://Config.Example.ORG/rpc", "https://config.example.org:4447"},
      {"Config.Example.ORG:8443", "https://config.example.org:8443"},
      {"https://[FD00::1]/rpc", "https://[fd00::1]:4447"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    tree_.write("etc/zorv/jsonrpc.conf", "config = {'address': '" + c.address + "'}\n");
    EXPECT_EQ(get_service_url("depotserver"), c.want);
  }
  EXPECT_EQ(get_service_url("configserver"), "https://localhost:4447");
}

TEST_F(ServerDiscoveryTest, HostKeyThroughTheDatabaseClientWithCredentialsOnStdin) {
  tree_.write("etc/zorv/mysql.conf",
              "config = {'address': 'mysql://db.example.org:3306', 'database': 'zorv', "
              "'username': 'zorv', 'password': 'db-secret-1'}\n");
  tool("mysql", "printf '%s\\n' \"$@\" > " + tree_.path("argv") + "\ncat > " + tree_.path("stdin") +
                    "\necho '  0123456789abcdef0123456789abcdef  '\n");
  EXPECT_EQ(get_host_key("configserver"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(tree_.read("argv"),
            "--defaults-file=/dev/stdin\n--skip-column-names\n-h\ndb.example.org\n-D\nzorv\n-e\n"
            "SELECT zorvHostKey FROM HOST WHERE type='ZorvConfigserver';\n");
  EXPECT_EQ(tree_.read("stdin"), "[client]\nuser=zorv\npassword=db-secret-1\n");
  EXPECT_EQ(logging::secret_filter().masked("x db-secret-1 y"), "x ***secret*** y");

  tool("mysql", "exit 1\n");
  EXPECT_EQ(get_host_key("configserver"), "");
  tool("mysql", "exec sleep 30\n");
  EXPECT_EQ(get_host_key("configserver"), "");
  tree_.write("etc/zorv/mysql.conf", "config = {'address': 'db'}\n");
  EXPECT_THROW((void)get_host_key("configserver"), KeyError);
  tree_.write("etc/zorv/jsonrpc.conf", "config = {'password': 'depot-key'}\n");
  EXPECT_EQ(get_host_key("depotserver"), "depot-key");
}

TEST_F(ServerDiscoveryTest, DaemonSettings) {
  Map templ{{"ssl_server_key", ""}, {"ssl_server_cert", ""}, {"ssl_server_key_passphrase", ""}};
  // Without the daemon the template comes back unchanged, and a strict call fails.
  EXPECT_EQ(Value(get_zorvconfd_config(templ)), Value(templ));
  EXPECT_THROW(get_zorvconfd_config(templ, false), OSError);

  tool("zorvconfd",
       "[ \"$1\" = get-config ] || exit 2\n"
       "echo '{\"ssl_server_key\": \"/k.pem\", \"ssl_server_cert\": \"/c.pem\", "
       "\"ssl_server_key_passphrase\": \"pass-phrase-9\", \"port\": 4447}'\n");
  EXPECT_EQ(Value(get_zorvconfd_config(templ)).repr(),
            "{'ssl_server_key': '/k.pem', 'ssl_server_cert': '/c.pem', "
            "'ssl_server_key_passphrase': 'pass-phrase-9'}");
  EXPECT_EQ(logging::secret_filter().masked("pass-phrase-9"), "***secret***");
  EXPECT_EQ(get_zorvconfd_config().size(), 4u);
}

}  // namespace
}  // namespace zorv
