#include "backend/pam_authentication.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <thread>

#include "backend/test_stack.h"
#include "foundation/process/child_process.h"

namespace zorv::backend {
namespace {

TEST(PamAuthentication, RealPamAndGroupDatabase) {
  PAMAuthentication module("common-auth", "ZorvAdmin");
  EXPECT_EQ(module.service(), "common-auth");
  // A user the system does not know fails through pam_unix.
  EXPECT_EQ(error_of([&] { module.get_instance()->authenticate("zorv-no-such-user", "pw"); })
                .find("ZorvServiceAuthenticationError: PAM authentication failed for user "
                      "'zorv-no-such-user': "),
            0u);
  EXPECT_NE(error_of([&] { module.authenticate("root", ""); }), "");
  EXPECT_TRUE(module.get_groupnames("root").contains("root"));
  // Group names come lower-cased, so a mixed-case admin group never matches.
  EXPECT_FALSE(module.user_is_admin("root"));
  EXPECT_NE(error_of([&] { module.get_groupnames("zorv-no-such-user"); }), "");
}

// Test users in a mount namespace of one thread: copies of passwd, shadow
// and group, and a pam.d whose "zorv-auth" service is pam_unix alone, are
// bound over /etc. The namespace and its mounts end with the thread.
class PamNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-pam-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    // The password goes to openssl on stdin, never on its command line.
    ChildOptions options;
    options.input = "testpw\n";
    ChildResult hashed = run_child({"openssl", "passwd", "-6", "-stdin"}, options);
    ASSERT_EQ(hashed.exit_code, 0) << hashed.err;
    std::string hash = hashed.out.substr(0, hashed.out.find('\n'));
    std::ofstream(dir + "/passwd") << "root:x:0:0:root:/root:/bin/bash\n"
                                      "zorvtest:x:4711:4700::/nonexistent:/usr/sbin/nologin\n"
                                      "zorvadm:x:4712:4700::/nonexistent:/usr/sbin/nologin\n"
                                      "zorvold:x:4713:4700::/nonexistent:/usr/sbin/nologin\n";
    std::ofstream(dir + "/group") << "root:x:0:\nStaff:x:4700:\nzorvadmin:x:4701:zorvadm\n"
                                     "viewers:x:4702:zorvtest\n";
    // zorvold's account expired on the second day of 1970.
    std::ofstream(dir + "/shadow") << "root:*:19000:0:99999:7:::\n"
                                      "zorvtest:"
                                   << hash
                                   << ":19000:0:99999:7:::\n"
                                      "zorvadm:"
                                   << hash
                                   << ":19000:0:99999:7:::\n"
                                      "zorvold:"
                                   << hash << ":19000:0:99999:7::1:\n";
    std::filesystem::permissions(
        dir + "/shadow", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_directory(dir + "/pam.d");
    std::ofstream(dir + "/pam.d/zorv-auth") << "auth required pam_unix.so nodelay\n"
                                               "account required pam_unix.so\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs `fn` on a thread that sees the test files as /etc's.
  template <typename Fn>
  void with_test_users(Fn fn) {
    std::string failure;
    std::thread worker([&] {
      if (unshare(CLONE_NEWNS) != 0) {
        failure = "unshare failed";
        return;
      }
      // Nothing mounted here may reach the rest of the system.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure = "making / private failed";
        return;
      }
      for (const char* name : {"passwd", "shadow", "group", "pam.d"}) {
        std::string target = std::string("/etc/") + name;
        if (mount((dir + "/" + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          failure = "bind mount of " + target + " failed";
          return;
        }
      }
      fn();
    });
    worker.join();
    ASSERT_EQ(failure, "");
  }
  std::string dir;
};

TEST_F(PamNamespace, RealPamUnixLoginsAndGroups) {
  with_test_users([&] {
    PAMAuthentication module(std::nullopt, "zorvadmin", {"viewers"});
    // The service file exists in this namespace, so it is chosen.
    EXPECT_EQ(module.service(), "zorv-auth");
    EXPECT_EQ(error_of([&] { module.get_instance()->authenticate("zorvtest", "testpw"); }), "");
    struct Case {
      std::string user, password, error;
    } failures[] = {
        {"zorvtest", "wrong",
         "ZorvServiceAuthenticationError: PAM authentication failed for user 'zorvtest': "
         "Authentication failure"},
        // The password is right, but the account has expired.
        {"zorvold", "testpw",
         "ZorvServiceAuthenticationError: PAM authentication failed for user 'zorvold': "
         "User account has expired"},
        {"nobody-here", "testpw",
         "ZorvServiceAuthenticationError: PAM authentication failed for user 'nobody-here': "
         "User not known to the underlying authentication module"},
        {"zorvtest", std::string("test\0pw", 7),
         "ValueError: none of username, password, or service may contain NUL"},
    };
    for (const auto& c : failures) {
      SCOPED_TRACE(c.user);
      EXPECT_EQ(error_of([&] { module.get_instance()->authenticate(c.user, c.password); }),
                c.error);
    }
    // The primary group "Staff" comes lower-cased.
    EXPECT_EQ(module.get_groupnames("zorvtest"), (std::set<std::string>{"staff", "viewers"}));
    EXPECT_EQ(module.get_groupnames("zorvadm"), (std::set<std::string>{"staff", "zorvadmin"}));
    EXPECT_TRUE(module.user_is_read_only("zorvtest", std::nullopt));

    // Through the access layer: membership of the administrator group gives
    // full access under the default ACL, any other user is refused.
    auto store = std::make_shared<MemoryBackend>(
        Map{{"depotId", "d1.dom.tld"}, {"auditHardwareConfigFile", hardware_config_file()}});
    auto stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    BackendAccessControl layer(stack, Map{{"username", "zorvadm"}, {"password", "testpw"}},
                               AccessControlSetup{std::make_shared<PAMAuthentication>(
                                   std::nullopt, "zorvadmin", std::set<std::string>{"viewers"})});
    EXPECT_TRUE(layer.user_store().isAdmin);
    EXPECT_EQ(layer.call("host_getObjects").as_list().size(), 0u);
    layer.authenticate("zorvtest", "testpw");
    EXPECT_FALSE(layer.user_store().isAdmin);
    EXPECT_TRUE(layer.user_store().isReadOnly);
    EXPECT_EQ(error_of([&] { layer.call("host_getObjects"); }),
              "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user "
              "'zorvtest'");
  });
  // Outside the namespace the test users do not exist.
  EXPECT_NE(error_of([] { PAMAuthentication().get_groupnames("zorvtest"); }), "");
}

}  // namespace
}  // namespace zorv::backend
