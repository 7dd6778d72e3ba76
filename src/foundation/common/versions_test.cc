#include "foundation/common/versions.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::common {
namespace {

TEST(CompareVersionsTest, FollowsTheLegacyOrdering) {
  struct Case {
    const char* v1;
    const char* condition;
    const char* v2;
    bool want;
  };
  const Case cases[] = {
      {"1.0", "==", "1", true},
      {"1.0", "==", "1.0.0.0", true},
      {"1.0-1", "<", "1.0-2", true},
      {"1.0a1", "<", "1.0", true},
      {"1.0dev1", "<", "1.0a1", true},
      {"1.10", ">", "1.9", true},
      {"1.0", "<", "1.0-1", true},
      {"1.0rc1", "==", "1.0pre1", true},
      {"1.0pre1", "==", "1.0c1", true},
      {"1.0-0", ">", "1.0", true},
      {"1.0-1~beta", "==", "1.0-1", true},
      {"1.0.post1", ">", "1.0", true},
      {"2.0-1", "==", "2.0.0-1", true},
      {"100000000", "<", "99999999", true},  // 9 digits compare as text
      {"1.0", "", "1.0.0", true},
      {"1.0", "=", "1.1", false},
      {"1.0", "<=", "1.0", true},
      {"1.0", ">=", "1.1", false},
      {"1.0", ">", "1.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.v1) + " " + c.condition + " " + c.v2);
    EXPECT_EQ(compare_versions(c.v1, c.condition, c.v2), c.want);
  }
}

TEST(CompareVersionsTest, RejectsBadVersionsAndConditions) {
  struct Case {
    const char* v1;
    const char* condition;
    const char* want;
  };
  const Case cases[] = {
      {"1.0-", "==", "Bad package version provided: '1.0-'"},
      {"1-2-3", "==", "Bad package version provided: '1-2-3'"},
      {"", "==", "Bad package version provided: ''"},
      {"1.0 ", "==", "Bad package version provided: '1.0 '"},
      {"1.0-12345678901234567", "==", "Bad package version provided: '1.0-12345678901234567'"},
      {"1.0~x-y-z", "!=", "Bad condition != provided to compare_versions"},
      {"1.0", "!=", "Bad condition != provided to compare_versions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v1);
    try {
      compare_versions(c.v1, c.condition, "1.0");
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(LegacyVersionOracleTest, KeysEqualPipsLegacyVersion) {
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {
      "0",       "1",   "7",    "00",    "10", "123456789", "a", "b", "c", "rc", "pre",
      "preview", "dev", "post", "final", "z",  ".",         ".", "-", "_", "+",  "X"};
  std::vector<std::string> versions;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    std::string v;
    int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) v += atoms[rng() % atoms.size()];
    versions.push_back(v);
    input += v + "\n";
  }
  std::string out = test_support::run_python(R"PY(
import sys
from pip._vendor.packaging.version import LegacyVersion
for line in open(sys.argv[1]).read().split("\n")[:-1]:
    print("|".join(LegacyVersion(line)._key[1]))
)PY",
                                             input);
  size_t pos = 0;
  for (const auto& v : versions) {
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string want = out.substr(pos, nl - pos);
    pos = nl + 1;
    std::string got;
    LegacyVersion version(v);
    for (const auto& part : version.key()) got += (got.empty() ? "" : "|") + part;
    ASSERT_EQ(got, want) << v;
  }
}

}  // namespace
}  // namespace zorv::common
