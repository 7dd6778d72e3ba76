#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/access_control.h"
#include "backend/test_stack.h"
#include "foundation/legacy/blowfish.h"

namespace zorv::backend {
namespace {

namespace fs = std::filesystem;

const char* const kDepotKey = "00112233445566778899aabbccddeeff";
const char* const kClientKey = "0123456789abcdef0123456789abcdef";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// What OpenSSL's own tool makes of `password`: Blowfish-CBC under the key
// with the fixed IV, NUL-padded to whole blocks.
std::string openssl_cipher(const std::string& dir, const std::string& key,
                           const std::string& password) {
  std::string padded = password;
  padded.append((8 - padded.size() % 8) % 8, '\0');
  std::string in = dir + "/clear", out = dir + "/cipher";
  std::ofstream(in, std::ios::binary) << padded;
  std::string command = fmt::format(
      "openssl enc -bf-cbc -provider legacy -provider default -nopad -K {} -iv {} -in {} -out {}",
      key, hex(legacy::BLOWFISH_IV), in, out);
  if (std::system(command.c_str()) != 0) return "openssl failed";
  return hex(read_file(out));
}

class CredentialsTest : public StackTest {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-credentials-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    passwd = dir + "/passwd";
    model::setHardwareConfig(model::get_object_type("AuditHardware"), hardware_config());
    model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), hardware_config());
    store =
        std::make_shared<MemoryBackend>(Map{{"depotId", "d1.dom.tld"},
                                            {"zorvPasswdFile", passwd},
                                            {"auditHardwareConfigFile", hardware_config_file()}});
    stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    call("host_createZorvDepotserver", {{"id", "d1.dom.tld"}, {"zorvHostKey", kDepotKey}});
    call("host_createZorvClient", {{"id", "c1.dom.tld"}, {"zorvHostKey", kClientKey}});
  }
  void TearDown() override {
    fs::remove_all(dir);
    StackTest::TearDown();
  }
  std::string dir, passwd;
};

TEST_F(CredentialsTest, FileMatchesOpensslAndHandsOutUnderTheHostsKey) {
  const std::string password = "s3cret pass w0rd!";
  call("user_setCredentials", {{"username", "Kovrant"}, {"password", password}});

  struct stat st;
  ASSERT_EQ(::stat(passwd.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(passwd), "kovrant:" + openssl_cipher(dir, kDepotKey, password) + "\n");

  Value clear = call("user_getCredentials", {});
  EXPECT_EQ(clear.as_map().get("password")->as_string(), password);
  Value sealed = call("user_getCredentials", {{"hostId", "c1.dom.tld"}});
  std::string cipher = sealed.as_map().get("password")->as_string();
  EXPECT_EQ(cipher, openssl_cipher(dir, kClientKey, password));
  EXPECT_EQ(legacy::blowfishDecrypt(kClientKey, cipher), password);

  EXPECT_EQ(error_of([&] {
              call("user_getCredentials", {{"hostId", "c9.dom.tld"}});
            }),
            "BackendMissingDataError: Host 'c9.dom.tld' not found in backend");
  EXPECT_EQ(error_of([&] {
              call("user_setCredentials", {{"username", "x"}, {"password", "a\"b"}});
            }),
            "ValueError: Character '\"' not allowed in password");
}

TEST_F(CredentialsTest, RewriteKeepsOtherLinesAndFindsExactNames) {
  std::ofstream(passwd) << "# users\n"
                        << "Kovrant:" << legacy::blowfishEncrypt(kDepotKey, "upper") << "\n"
                        << "kovrant:" << legacy::blowfishEncrypt(kDepotKey, "one") << "   \n"
                        << "; other\n"
                        << "admin: " << legacy::blowfishEncrypt(kDepotKey, "adminpw") << "\n"
                        << "kovrant:" << legacy::blowfishEncrypt(kDepotKey, "two") << "\n";
  ::chmod(passwd.c_str(), 0640);
  // The first line of the lower-cased name; the upper-case line is not it.
  EXPECT_EQ(
      call("user_getCredentials", {{"username", "KOVRANT"}}).as_map().get("password")->as_string(),
      "one");
  EXPECT_EQ(
      call("user_getCredentials", {{"username", "admin"}}).as_map().get("password")->as_string(),
      "adminpw");
  EXPECT_EQ(error_of([&] {
              call("user_getCredentials", {{"username", "nobody"}});
            }),
            "BackendMissingDataError: Username 'nobody' not found in '" + passwd + "'");

  call("user_setCredentials", {{"username", "kovrant"}, {"password", "three"}});
  EXPECT_EQ(read_file(passwd),
            "# users\n"
            "Kovrant:" +
                legacy::blowfishEncrypt(kDepotKey, "upper") +
                "\n"
                "; other\n"
                "admin: " +
                legacy::blowfishEncrypt(kDepotKey, "adminpw") +
                "\n"
                "kovrant:" +
                legacy::blowfishEncrypt(kDepotKey, "three") + "\n");
  struct stat st;
  ASSERT_EQ(::stat(passwd.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing file keeps its mode
}

TEST_F(CredentialsTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r)
        call("user_setCredentials",
             {{"username", fmt::format("user{}", t)}, {"password", fmt::format("pw{}-{}", t, r)}});
    });
  for (auto& thread : threads) thread.join();
  std::string text = read_file(passwd);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(call("user_getCredentials", {{"username", fmt::format("user{}", t)}})
                  .as_map()
                  .get("password")
                  ->as_string(),
              fmt::format("pw{}-{}", t, kRounds - 1));
}

TEST_F(CredentialsTest, AClientHostGetsCredentialsOnlyUnderItsOwnKey) {
  call("user_setCredentials", {{"username", "kovrant"}, {"password", "share"}});
  call("host_createZorvClient", {{"id", "c2.dom.tld"}, {"zorvHostKey", kDepotKey}});
  auto acl = Value::list(
      {Value::list({".*", Value::list({Value::map({{"type", "all"},
                                                   {"ids", Value::list()},
                                                   {"allowAttributes", Value::list()},
                                                   {"denyAttributes", Value::list()}})})})});
  auto layer = std::make_shared<BackendAccessControl>(stack, Map{{"acl", acl}});
  layer->authenticate("c1.dom.tld", kClientKey);
  const std::string denied =
      "ZorvServicePermissionError: Access to method 'user_getCredentials' denied for user "
      "'c1.dom.tld': Credentials are handed to a client only under its own key";
  EXPECT_EQ(error_of([&] { layer->call("user_getCredentials", {}); }), denied);
  EXPECT_EQ(error_of([&] {
              layer->call("user_getCredentials", {{"hostId", "c2.dom.tld"}});
            }),
            denied);
  Value own = layer->call("user_getCredentials", {{"hostId", "C1.dom.tld"}});
  EXPECT_EQ(legacy::blowfishDecrypt(kClientKey, own.as_map().get("password")->as_string()),
            "share");
  // A depot server (and an administrator) may still ask for the clear form.
  layer->authenticate("d1.dom.tld", kDepotKey);
  EXPECT_EQ(layer->call("user_getCredentials", {}).as_map().get("password")->as_string(), "share");
}

}  // namespace
}  // namespace zorv::backend
