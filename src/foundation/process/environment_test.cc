#include "foundation/process/environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "foundation/errors.h"

namespace zorv {
namespace {

TEST(EnvironmentTest, SetGetUnsetRoundTrip) {
  set_environment_variable("ZORV_ENV_TEST", "a=b c");
  EXPECT_EQ(get_environment_variable("ZORV_ENV_TEST"), "a=b c");
  EXPECT_EQ(environment_copy().at("ZORV_ENV_TEST"), "a=b c");
  unset_environment_variable("ZORV_ENV_TEST");
  EXPECT_EQ(get_environment_variable("ZORV_ENV_TEST"), std::nullopt);
  EXPECT_FALSE(environment_copy().contains("ZORV_ENV_TEST"));
}

TEST(EnvironmentTest, RefusesBadNames) {
  for (std::string_view name :
       {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_THROW(set_environment_variable(name, "x"), ValueError);
  }
  EXPECT_THROW(set_environment_variable("A", std::string_view("x\0y", 3)), ValueError);
}

TEST(EnvironmentTest, BlockIsNullTerminatedNameValuePairs) {
  EnvironmentBlock block({{"B", "2"}, {"A", "1"}, {"", "skipped"}});
  char* const* p = block.data();
  ASSERT_NE(p[0], nullptr);
  EXPECT_STREQ(p[0], "A=1");
  EXPECT_STREQ(p[1], "B=2");
  EXPECT_EQ(p[2], nullptr);
}

TEST(EnvironmentTest, ConcurrentWritersAndReadersDoNotCrash) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        std::string name = "ZORV_ENV_RACE_" + std::to_string((i + t) % 7);
        if (i % 3 == 0)
          set_environment_variable(name, std::to_string(i));
        else if (i % 3 == 1)
          (void)get_environment_variable(name);
        else
          (void)environment_copy();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 7; ++i) unset_environment_variable("ZORV_ENV_RACE_" + std::to_string(i));
}

}  // namespace
}  // namespace zorv
