#include "service/tls/certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "service/test_peers.h"

namespace zorv::service {
namespace {

namespace fs = std::filesystem;

// RSA keys of the test, made once (2048 bits keeps the suite fast).
const PrivateKey& test_key(int i) {
  static std::vector<PrivateKey> keys = [] {
    std::vector<PrivateKey> k;
    for (int j = 0; j < 3; ++j)
      k.push_back(create_ca(Map{{"CN", "k"}}, 1, std::nullopt, 2048).second);
    return k;
  }();
  return keys[static_cast<size_t>(i)];
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(CertificatesTest, NameMaps) {
  auto name = x509_name_from_dict(Map{{"C", "DE"}, {"O", "zorv"}, {"CN", "x"}, {"OU", ""}});
  EXPECT_EQ(Value(x509_name_to_dict(name)), Value::map({{"C", "DE"}, {"O", "zorv"}, {"CN", "x"}}));
  auto both = x509_name_from_dict(Map{{"commonName", "long"}, {"CN", "short"}});
  EXPECT_EQ(Value(x509_name_to_dict(both)), Value::map({{"CN", "long"}}));
  auto defaults = x509_name_to_dict(create_x509_name(Map{{"CN", "mine"}}));
  EXPECT_EQ(defaults.at("CN"), Value("mine"));
  EXPECT_EQ(defaults.size(), 7u);
}

TEST(CertificatesTest, Accessors) {
  auto [cert, key] = create_ca(Map{{"CN", "acc"}}, 3, test_key(0));
  EXPECT_EQ(cert.not_after() - cert.not_before(), 3 * 86400);
  std::string serial = cert.serial_number_hex();
  EXPECT_FALSE(serial.empty());
  EXPECT_LE(serial.size(), 40u);
  EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cert.fingerprint("sha1"), cert.sha1_fingerprint());
  EXPECT_EQ(cert.fingerprint("sha256").size(), 64u);
  try {
    cert.fingerprint("nope");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Unknown digest 'nope'");
  }
  EXPECT_TRUE(cert.subject() == cert.issuer());
  EXPECT_FALSE(cert.subject() == create_x509_name());
}

TEST(CertificatesTest, ChainVerifiesWithTheOpensslTool) {
  std::string dir = peers::make_temp_dir();
  auto [root, root_key] = create_ca(Map{{"CN", "Root CA"}}, 30, test_key(0));
  auto [inter, inter_key] = create_ca(Map{{"CN", "Intermediate CA"}}, 30, test_key(1), 2048,
                                      {".example.org"}, root_key, root);
  auto [server, server_key] = create_server_cert(
      Map{{"CN", "srv.example.org"}}, 30, {"127.0.0.1", "::1"}, {}, inter_key, inter, test_key(2));
  EXPECT_TRUE(is_self_signed(root));
  EXPECT_FALSE(is_self_signed(inter));
  write(dir + "/root.pem", as_pem(root));
  write(dir + "/inter.pem", as_pem(inter));
  write(dir + "/server.pem", as_pem(server));
  EXPECT_EQ(peers::run_command({"openssl", "verify", "-CAfile", dir + "/root.pem", "-untrusted",
                                dir + "/inter.pem", dir + "/server.pem"}),
            0);
  // Subject alternative names: the common name first, then the addresses.
  std::string text = dir + "/text";
  peers::run_command(
      {"sh", "-c", "openssl x509 -in " + dir + "/server.pem -noout -ext subjectAltName > " + text});
  std::ifstream in(text);
  std::string san((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(san.find("DNS:srv.example.org, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"),
            std::string::npos)
      << san;
  fs::remove_all(dir);
}

TEST(CertificatesTest, KeysAndPem) {
  std::string dir = peers::make_temp_dir();
  auto [cert, key] = create_ca(Map{{"CN", "c"}}, 1, test_key(0));
  try {
    as_pem(cert, std::string("x"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Passphrase not supported for certificates");
  }
  std::string encrypted = as_pem(key, std::string("pw"));
  EXPECT_NE(encrypted.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
  write(dir + "/k.pem", encrypted);
  EXPECT_EQ(load_key(dir + "/k.pem", std::string("pw")).bits(), 2048);
  EXPECT_EQ(peers::run_command(
                {"openssl", "pkey", "-in", dir + "/k.pem", "-passin", "pass:pw", "-noout"}),
            0);
  struct Case {
    std::optional<std::string> pass;
  };
  for (auto pass : {std::optional<std::string>{}, std::optional<std::string>{"wrong"}}) {
    try {
      load_key(dir + "/k.pem", pass);
      FAIL();
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message().rfind("Failed to load private key from '" + dir + "/k.pem': ", 0), 0u);
    }
  }
  peers::run_command({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir + "/ed.pem"});
  try {
    load_key(dir + "/ed.pem");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to load private key from '" + dir +
                               "/ed.pem': Not a RSA private key, but ED25519");
  }
  try {
    create_ca(Map{{"O", "x"}}, 1, test_key(0));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "commonName missing in subject");
  }
  auto [req, req_key] =
      create_server_cert_signing_request(Map{{"CN", "r"}}, {}, {"h"}, test_key(1));
  write(dir + "/req.pem", as_pem(req));
  EXPECT_EQ(peers::run_command({"openssl", "req", "-in", dir + "/req.pem", "-verify", "-noout"}),
            0);
  // An alternative name OpenSSL refuses (an empty host name) fails the
  // request and the certificate alike, instead of reaching them as nothing.
  for (int certificate = 0; certificate < 2; ++certificate) {
    try {
      if (certificate)
        create_server_cert(Map{{"CN", "r"}}, 1, {}, {""}, test_key(0), cert, test_key(1));
      else
        create_server_cert_signing_request(Map{{"CN", "r"}}, {}, {""}, test_key(1));
      FAIL() << certificate;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message().rfind("Failed to build extension subjectAltName: ", 0), 0u)
          << e.message();
    }
  }
  fs::remove_all(dir);
}

TEST(CertificatesTest, LinuxStore) {
  std::string dir = peers::make_temp_dir();
  write(dir + "/os-release", "ID=mint\nID_LIKE=\"ubuntu debian\"\n");
  auto info = get_system_ca_cert_info(dir + "/os-release");
  EXPECT_EQ(info.custom_ca_certs_path, "/usr/local/share/ca-certificates");
  write(dir + "/unknown", "ID=plan9\n");
  try {
    get_system_ca_cert_info(dir + "/unknown");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Failed to set system cert path on distro 'plan9', like: ");
  }
  // A store in the temporary directory; the update command records its runs.
  fs::create_directories(dir + "/local");
  SystemCACertInfo store{
      dir + "/bundle.crt", {"sh", "-c", "echo run >> " + dir + "/updates"}, dir + "/local"};
  auto [ca, ca_key] = create_ca(Map{{"CN", "My Test CA"}}, 1, test_key(0));
  install_ca(ca, store);
  EXPECT_TRUE(fs::exists(dir + "/local/My_Test_CA.crt"));
  auto [evil, evil_key] = create_ca(Map{{"CN", "../../etc/x y"}}, 1, test_key(1));
  install_ca(evil, store);
  EXPECT_TRUE(fs::exists(dir + "/local/.._.._etc_x_y.crt"));
  EXPECT_EQ(load_cas("My Test CA", store).size(), 1u);
  EXPECT_FALSE(load_ca("nobody", store));
  std::string fp = ca.sha1_fingerprint();
  std::string lower = fp;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_FALSE(remove_ca("My Test CA", std::string(40, '0'), store));
  EXPECT_TRUE(remove_ca("My Test CA", lower, store));
  EXPECT_FALSE(fs::exists(dir + "/local/My_Test_CA.crt"));
  std::ifstream in(dir + "/updates");
  std::string runs((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(runs, "run\nrun\nrun\n");  // two installs and one removal
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::service
