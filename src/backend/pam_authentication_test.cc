#include "backend/pam_authentication.h"

#include <gtest/gtest.h>

#include "backend/test_stack.h"

namespace zorv::backend {
namespace {

TEST(PamAuthentication, RealPamAndGroupDatabase) {
  PAMAuthentication module("common-auth", "ZorvAdmin");
  EXPECT_EQ(module.service(), "common-auth");
  // A user the system does not know fails through pam_unix.
  EXPECT_EQ(error_of([&] { module.get_instance()->authenticate("zorv-no-such-user", "pw"); })
                .find("ZorvServiceAuthenticationError: PAM authentication failed for user 'zorv-no-such-user': "),
            0u);
  EXPECT_NE(error_of([&] { module.authenticate("root", ""); }), "");
  EXPECT_TRUE(module.get_groupnames("root").contains("root"));
  // Group names come lower-cased, so a mixed-case admin group never matches.
  EXPECT_FALSE(module.user_is_admin("root"));
  EXPECT_NE(error_of([&] { module.get_groupnames("zorv-no-such-user"); }), "");
}

}  // namespace
}  // namespace zorv::backend
