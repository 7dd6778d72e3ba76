#include "backend/ldap_authentication.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "backend/pam_authentication.h"
#include "backend/test_stack.h"
#include "foundation/logging/logging_test_util.h"
#include "service/test_peers.h"

namespace zorv::backend {
namespace {

namespace peers = service::peers;

TEST(LdapAuthentication, UrlBindNameAndEscaping) {
  struct Case {
    std::string url, bind_user, server_url, bind_name;
  } cases[] = {
      {"ldap://127.0.0.1:3890/dc=a,dc=b", "", "ldap://127.0.0.1:3890", "jdoe@a.b"},
      {"ldap://ldap.local", "", "ldap://ldap.local", "jdoe@ldap.local"},
      {"LDAPS://h.test/ou=x%20y,dc=t", "uid={username},{base}", "ldaps://h.test",
       "uid=jdoe,ou=x y,dc=t"},
      {"ldap://h.test:389/dc=t", "cn=reader,{base}", "ldap://h.test:389", "cn=reader,dc=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LDAPAuthentication module(
        c.url, c.bind_user.empty() ? std::nullopt : std::optional<std::string>(c.bind_user));
    EXPECT_EQ(module.server_url(), c.server_url);
    EXPECT_EQ(module.bind_name("jdoe"), c.bind_name);
  }
  LDAPAuthentication module("ldap://h/dc=t", std::string("uid={username},{base}"));
  EXPECT_EQ(module.bind_name("a,b+c=d"), "uid=a\\,b\\+c\\=d,dc=t");
  EXPECT_EQ(escape_dn_value(" #x\"<>;\\ "), "\\ #x\\\"\\<\\>\\;\\\\\\ ");
  EXPECT_EQ(escape_filter_value(std::string("a*(b)\\\0", 7)), "a\\2a\\28b\\29\\5c\\00");
  EXPECT_EQ(error_of([] { LDAPAuthentication("http://h/dc=t"); }),
            "ValueError: Invalid ldap url 'http://h/dc=t': scheme has to be ldap or ldaps");
  EXPECT_EQ(error_of([&] { module.get_groupnames("jdoe"); }),
            "BackendError: Failed to get groupnames, not connected to ldap");
}

// A throw-away slapd on 127.0.0.1 (plain and TLS with the test CA's server
// certificate), shared by the tests of this suite. Two trees: one in the
// OpenLDAP form (posixAccount, posixGroup with memberUid) and one in the
// Active Directory form, with a small test schema giving user, group,
// sAMAccountName and memberOf.
class LdapDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = peers::make_temp_dir("zorv-slapd");
    std::filesystem::create_directory(dir_ + "/db");
    const std::string& pki = peers::pki();
    std::ofstream(dir_ + "/ad.schema")
        << "attributetype ( 1.3.6.1.4.1.32473.1.1 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch"
           " SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.1.2 NAME 'memberOf' EQUALITY distinguishedNameMatch"
           " SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )\n"
           "objectclass ( 1.3.6.1.4.1.32473.2.1 NAME 'user' SUP top STRUCTURAL MUST cn"
           " MAY ( sAMAccountName $ memberOf $ userPassword ) )\n"
           "objectclass ( 1.3.6.1.4.1.32473.2.2 NAME 'group' SUP top STRUCTURAL MUST cn"
           " MAY ( sAMAccountName $ member $ memberOf ) )\n";
    std::ofstream(dir_ + "/slapd.conf") << "include /etc/ldap/schema/core.schema\n"
                                           "include /etc/ldap/schema/cosine.schema\n"
                                           "include /etc/ldap/schema/nis.schema\n"
                                           "include /etc/ldap/schema/inetorgperson.schema\n"
                                           "include "
                                        << dir_
                                        << "/ad.schema\n"
                                           "pidfile "
                                        << dir_
                                        << "/slapd.pid\n"
                                           "modulepath /usr/lib/ldap\n"
                                           "moduleload back_mdb\n"
                                           "TLSCACertificateFile "
                                        << pki
                                        << "/ca.pem\n"
                                           "TLSCertificateFile "
                                        << pki
                                        << "/server.pem\n"
                                           "TLSCertificateKeyFile "
                                        << pki
                                        << "/server.key\n"
                                           "database mdb\n"
                                           "suffix \"dc=test\"\n"
                                           "directory "
                                        << dir_ << "/db\n";
    std::ofstream(dir_ + "/data.ldif") << kData;
    ASSERT_EQ(peers::run_command(
                  {"slapadd", "-q", "-f", dir_ + "/slapd.conf", "-l", dir_ + "/data.ldif"}),
              0);
    port_ = peers::free_port();
    tls_port_ = peers::free_port();
    std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) +
                       "/ ldaps://127.0.0.1:" + std::to_string(tls_port_) + "/";
    std::vector<std::string> argv = {"slapd", "-d", "0", "-h", urls, "-f", dir_ + "/slapd.conf"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "slapd", nullptr, nullptr, args.data(), environ), 0);
    // Ready once both ports accept connections (bounded wait).
    for (int i = 0; i < 100 && !(accepts(port_) && accepts(tls_port_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(accepts(port_) && accepts(tls_port_)) << "slapd did not start";
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    std::filesystem::remove_all(dir_);
  }
  static bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }
  static std::string url(const std::string& base, bool tls = false) {
    return (tls ? "ldaps://127.0.0.1:" + std::to_string(tls_port_)
                : "ldap://127.0.0.1:" + std::to_string(port_)) +
           "/" + base;
  }
  static LdapSettings settings(bool with_ca = true) {
    LdapSettings s;
    s.admin_group = "zorvadmin";
    s.read_only_groups = std::set<std::string>{"staff"};
    if (with_ca) s.ca_cert_file = peers::pki() + "/ca.pem";
    s.timeout = 10;
    return s;
  }
  static std::string groups(const std::set<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  static constexpr const char* kData = R"(dn: dc=test
objectClass: dcObject
objectClass: organization
dc: test
o: test

dn: ou=posix,dc=test
objectClass: organizationalUnit
ou: posix

dn: ou=people,ou=posix,dc=test
objectClass: organizationalUnit
ou: people

dn: ou=groups,ou=posix,dc=test
objectClass: organizationalUnit
ou: groups

dn: uid=jdoe,ou=people,ou=posix,dc=test
objectClass: inetOrgPerson
objectClass: posixAccount
uid: jdoe
cn: John Doe
sn: Doe
uidNumber: 1000
gidNumber: 1000
homeDirectory: /home/jdoe
userPassword: jdoe-secret

dn: uid=ab,ou=people,ou=posix,dc=test
objectClass: inetOrgPerson
objectClass: posixAccount
uid: ab
cn: A B
sn: B
uidNumber: 1001
gidNumber: 1000
homeDirectory: /home/ab
userPassword: ab-secret

dn: cn=ZorvAdmin,ou=groups,ou=posix,dc=test
objectClass: posixGroup
cn: ZorvAdmin
gidNumber: 2000
memberUid: JDoe

dn: cn=Staff,ou=groups,ou=posix,dc=test
objectClass: posixGroup
cn: Staff
gidNumber: 2001
memberUid: jdoe
memberUid: ab

dn: cn=others,ou=groups,ou=posix,dc=test
objectClass: posixGroup
cn: others
gidNumber: 2002
memberUid: ab

dn: ou=ad,dc=test
objectClass: organizationalUnit
ou: ad

dn: ou=users,ou=ad,dc=test
objectClass: organizationalUnit
ou: users

dn: ou=groups,ou=ad,dc=test
objectClass: organizationalUnit
ou: groups

dn: cn=alice,ou=users,ou=ad,dc=test
objectClass: user
cn: alice
sAMAccountName: alice
memberOf: cn=Admins,ou=groups,ou=ad,dc=test
userPassword: alice-secret

dn: cn=bob,ou=users,ou=ad,dc=test
objectClass: user
cn: bob
sAMAccountName: bob
userPassword: bob-secret

dn: cn=Admins,ou=groups,ou=ad,dc=test
objectClass: group
cn: Admins
sAMAccountName: ZorvAdmin
memberOf: cn=Parent,ou=groups,ou=ad,dc=test

dn: cn=Parent,ou=groups,ou=ad,dc=test
objectClass: group
cn: Parent
sAMAccountName: Parent

dn: cn=Team,ou=groups,ou=ad,dc=test
objectClass: group
cn: Team
sAMAccountName: Team
member: CN=Bob,ou=users,ou=ad,dc=test
)";

  static inline std::string dir_;
  static inline pid_t pid_ = 0;
  static inline int port_ = 0, tls_port_ = 0;
};

TEST_F(LdapDirectory, OpenLdapTreeBindsAndResolvesPosixGroups) {
  LDAPAuthentication templ(url("ou=posix,dc=test"), std::string("uid={username},ou=people,{base}"),
                           std::nullopt, settings());
  auto module = templ.get_instance();
  module->authenticate("jdoe", "jdoe-secret");
  // memberUid matches ignoring case; names come lower-cased.
  EXPECT_EQ(groups(module->get_groupnames("jdoe")), "staff,zorvadmin");
  EXPECT_TRUE(module->user_is_admin("jdoe"));
  EXPECT_TRUE(module->user_is_read_only("jdoe", std::nullopt));
  // Forced groups alone decide the read-only flag.
  EXPECT_FALSE(module->user_is_read_only("jdoe", std::set<std::string>{"zorvadmin"}));
  EXPECT_EQ(groups(module->get_groupnames("ab")), "others,staff");
  // "*" reaches the filter escaped: it does not find "ab".
  EXPECT_EQ(error_of([&] { module->get_groupnames("a*"); }),
            "BackendMissingDataError: User a* not found in openldap ldap");

  struct Case {
    std::string user, password, error;
  } failures[] = {
      {"jdoe", "wrong",
       "ZorvServiceAuthenticationError: LDAP authentication failed for user 'jdoe': "
       "bind failed: Invalid credentials"},
      // An empty password would be an unauthenticated bind, which slapd accepts.
      {"jdoe", "",
       "ZorvServiceAuthenticationError: LDAP authentication failed for user 'jdoe': empty "
       "password"},
      {"a*", "jdoe-secret",
       "ZorvServiceAuthenticationError: LDAP authentication failed for user 'a*': "
       "bind failed: Invalid credentials"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.user + "/" + c.password);
    auto fresh = templ.get_instance();
    EXPECT_EQ(error_of([&] { fresh->authenticate(c.user, c.password); }), c.error);
    EXPECT_EQ(error_of([&] { fresh->get_groupnames(c.user); }),
              "BackendError: Failed to get groupnames, not connected to ldap");
  }
}

TEST_F(LdapDirectory, ActiveDirectoryTreeFollowsMemberOfAndMember) {
  LDAPAuthentication templ(url("ou=ad,dc=test"), std::string("cn={username},ou=users,{base}"),
                           std::nullopt, settings());
  auto alice = templ.get_instance();
  alice->authenticate("alice", "alice-secret");
  // memberOf names the group; the group's own memberOf adds one level.
  EXPECT_EQ(groups(alice->get_groupnames("alice")), "domain users,parent,zorvadmin");
  EXPECT_TRUE(alice->user_is_admin("alice"));
  auto bob = templ.get_instance();
  bob->authenticate("bob", "bob-secret");
  // Without memberOf: the groups whose member lists the user's DN (any case).
  EXPECT_EQ(groups(bob->get_groupnames("bob")), "domain users,team");
  EXPECT_FALSE(bob->user_is_admin("bob"));
  // A configured filter limits the groups.
  LDAPAuthentication filtered(url("ou=ad,dc=test"), std::string("cn={username},ou=users,{base}"),
                              std::string("(&(objectclass=group)(cn=Parent))"), settings());
  auto limited = filtered.get_instance();
  limited->authenticate("alice", "alice-secret");
  EXPECT_EQ(groups(limited->get_groupnames("alice")), "domain users");
}

TEST_F(LdapDirectory, LdapsVerifiesTheServerCertificate) {
  const std::string templ = "uid={username},ou=people,{base}";
  LDAPAuthentication trusted(url("ou=posix,dc=test", true), templ, std::nullopt, settings(true));
  auto module = trusted.get_instance();
  module->authenticate("jdoe", "jdoe-secret");
  EXPECT_EQ(groups(module->get_groupnames("jdoe")), "staff,zorvadmin");
  // The test CA is not among the system's: the connection is refused.
  LDAPAuthentication untrusted(url("ou=posix,dc=test", true), templ, std::nullopt, settings(false));
  EXPECT_EQ(error_of([&] { untrusted.get_instance()->authenticate("jdoe", "jdoe-secret"); })
                .rfind("ZorvServiceAuthenticationError: LDAP authentication failed for user "
                       "'jdoe': bind failed: Can't contact LDAP server",
                       0),
            0u);
  LdapSettings unchecked = settings(false);
  unchecked.verify_server_cert = false;
  LDAPAuthentication accept_all(url("ou=posix,dc=test", true), templ, std::nullopt, unchecked);
  EXPECT_NO_THROW(accept_all.get_instance()->authenticate("jdoe", "jdoe-secret"));
}

TEST_F(LdapDirectory, PasswordsStayOutOfTheLogAndPlainLdapIsWarnedAbout) {
  auto stream = std::make_shared<logging::CaptureStream>();
  auto handler = std::make_shared<logging::StreamHandler>(stream);
  auto& logger = logging::get_logger("zorv.general");
  int level = logger.level();
  logger.set_level(logging::TRACE);
  logger.add_handler(handler);
  {
    LDAPAuthentication templ(url("ou=posix,dc=test"),
                             std::string("uid={username},ou=people,{base}"), std::nullopt,
                             settings());
    auto module = templ.get_instance();
    module->authenticate("jdoe", "jdoe-secret");
    module->get_groupnames("jdoe");
    error_of([&] { templ.get_instance()->authenticate("jdoe", "wrong-secret"); });
  }
  logger.remove_handler(*handler);
  logger.set_level(level);
  std::string text = stream->text();
  EXPECT_EQ(text.find("jdoe-secret"), std::string::npos);
  EXPECT_EQ(text.find("wrong-secret"), std::string::npos);
  EXPECT_NE(text.find("is reached without TLS: passwords travel in clear"), std::string::npos);
  EXPECT_NE(text.find("Binding as user uid=jdoe,ou=people,ou=posix,dc=test to server " +
                      url("").substr(0, url("").size() - 1)),
            std::string::npos)
      << text;
}

// The default module comes from the main configuration file: LDAP when it
// has an ldap_auth section, else PAM. Through the access layer an LDAP
// administrator gets full access and a read-only group sets the flag.
class LdapAccessControl : public LdapDirectory {
 protected:
  void SetUp() override {
    auto store = std::make_shared<MemoryBackend>(
        Map{{"depotId", "d1.dom.tld"}, {"auditHardwareConfigFile", hardware_config_file()}});
    stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
  }
  void TearDown() override { setDefaultAuthModuleChooser(nullptr); }
  BackendPtr stack;
};

TEST_F(LdapAccessControl, DefaultModuleFromTheMainConfiguration) {
  std::string conf_dir = peers::make_temp_dir("zorv-conf");
  std::string with_ldap = conf_dir + "/ldap.conf", without = conf_dir + "/plain.conf";
  std::ofstream(with_ldap) << "[groups]\nreadonly = Staff\n\n[ldap_auth]\nldap_url = "
                           << url("ou=posix,dc=test")
                           << "\nbind_user = uid={username},ou=people,{base}\n";
  std::ofstream(without) << "[groups]\nreadonly = viewers\n";
  auto pam = chooseDefaultAuthModule(std::string("zorv-test-service"), without);
  ASSERT_TRUE(std::dynamic_pointer_cast<PAMAuthentication>(pam));
  EXPECT_EQ(std::dynamic_pointer_cast<PAMAuthentication>(pam)->service(), "zorv-test-service");
  EXPECT_EQ(pam->get_read_only_groupnames(), std::set<std::string>{"viewers"});
  // An LDAP section the module cannot use leaves PAM in charge.
  std::ofstream(conf_dir + "/broken.conf") << "[ldap_auth]\nldap_url = http://127.0.0.1/dc=test\n";
  EXPECT_TRUE(std::dynamic_pointer_cast<PAMAuthentication>(
      chooseDefaultAuthModule(std::nullopt, conf_dir + "/broken.conf")));
  EXPECT_TRUE(std::dynamic_pointer_cast<PAMAuthentication>(
      chooseDefaultAuthModule(std::nullopt, conf_dir + "/missing.conf")));

  setDefaultAuthModuleChooser([&](const std::optional<std::string>& service) {
    return chooseDefaultAuthModule(service, with_ldap);
  });
  BackendAccessControl layer(stack, Map{{"username", "jdoe"}, {"password", "jdoe-secret"}});
  EXPECT_TRUE(layer.user_store().isAdmin);
  EXPECT_TRUE(layer.user_store().isReadOnly);
  EXPECT_EQ(layer.call("accessControl_getUserGroups").repr(), "['staff', 'zorvadmin']");
  EXPECT_EQ(layer.call("host_getObjects").as_list().size(), 0u);
  // "ab" is no administrator: the default ACL refuses.
  layer.authenticate("ab", "ab-secret");
  EXPECT_EQ(error_of([&] { layer.call("host_getObjects"); }),
            "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user 'ab'");
  EXPECT_NE(error_of([&] { layer.authenticate("ab", "wrong"); }).find("(auth_type=auth-module)"),
            std::string::npos);
  std::filesystem::remove_all(conf_dir);
}

}  // namespace
}  // namespace zorv::backend
