#include "foundation/system_facts/subprocess_environment.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(SubprocessEnvironmentTest, RemovesOpensslModulesAndLeavesOwnEnvironmentAlone) {
  set_environment_variable("OPENSSL_MODULES", "/own");
  EnvironmentMap env =
      get_subprocess_environment(EnvironmentMap{{"OPENSSL_MODULES", "/x"}, {"A", "1"}});
  EXPECT_EQ(env, (EnvironmentMap{{"A", "1"}}));
  EnvironmentMap own = get_subprocess_environment();
  EXPECT_FALSE(own.contains("OPENSSL_MODULES"));
  EXPECT_EQ(get_environment_variable("OPENSSL_MODULES"), "/own");
  unset_environment_variable("OPENSSL_MODULES");
}

TEST(SubprocessEnvironmentTest, PrivateLibraryDirectoriesLeaveTheSearchPath) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/usr/lib/zorvclientd:/opt/x/lib", "/opt/x/lib"},
      {" /opt/a : /usr/lib/zorvconfd/sub :/opt/b", "/opt/a:/opt/b"},
      {"/usr/lib/zorvclientd", std::nullopt},
      {"/usr/lib/zorvclientd-user:/opt/a", "/usr/lib/zorvclientd-user:/opt/a"},
      {"/opt/a::/opt/b", "/opt/a::/opt/b"},  // nothing private: left exactly as it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EnvironmentMap env = get_subprocess_environment(EnvironmentMap{{"LD_LIBRARY_PATH", c.in}});
    auto it = env.find("LD_LIBRARY_PATH");
    if (c.want) {
      ASSERT_NE(it, env.end());
      EXPECT_EQ(it->second, *c.want);
    } else {
      EXPECT_EQ(it, env.end());
    }
  }
}

TEST(SubprocessEnvironmentTest, WrapperCleansPathAndPrivateVariables) {
  EnvironmentMap env = popen_environment(EnvironmentMap{
      {"PATH", "/usr/bin::/bin:/usr/bin"}, {"_zorv_popen_session_id", "3"}, {"B", "2"}});
  EXPECT_EQ(env, (EnvironmentMap{{"B", "2"}, {"PATH", "/usr/bin:/bin"}}));
}

TEST(SubprocessEnvironmentTest, RootChildLosesLoaderVariables) {
  EnvironmentMap env = without_loader_variables({{"LD_PRELOAD", "/tmp/evil.so"},
                                                 {"LD_LIBRARY_PATH", "/tmp"},
                                                 {"LD_AUDIT", "/tmp/a.so"},
                                                 {"DISPLAY", ":0"},
                                                 {"XAUTHORITY", "/home/u/.Xauthority"}});
  EXPECT_EQ(env, (EnvironmentMap{{"DISPLAY", ":0"}, {"XAUTHORITY", "/home/u/.Xauthority"}}));
}

}  // namespace
}  // namespace zorv
