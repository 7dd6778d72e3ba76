#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "foundation/common/lru_cache.h"
#include "foundation/common/placeholders.h"
#include "foundation/common/retry.h"
#include "foundation/common/temp_dir.h"
#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::common {
namespace {

TEST(TimeStampTest, FormsAndOffsets) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(timestamp(1715936587.045), "2024-05-17 09:03:07");
  EXPECT_EQ(timestamp(1715936587, true), "2024-05-17");
  EXPECT_EQ(timestamp(0).size(), 19u);
  EXPECT_EQ(timestamp(0, true), utc_timestamp(true));
  double now = unix_timestamp(true);
  double later = unix_timestamp(true, 60);
  EXPECT_GE(later - now, 60000);
  EXPECT_LT(later - now, 61000);
}

TEST(HostKeyTest, IsThirtyTwoLowerHexDigitsAndFresh) {
  std::string a = generate_zorv_host_key(), b = generate_zorv_host_key();
  EXPECT_TRUE(std::regex_match(a, std::regex("^[0-9a-f]{32}$"))) << a;
  EXPECT_NE(a, b);
}

TEST(PlaceholdersTest, LaterEntriesSeeEarlierReplacements) {
  EXPECT_EQ(replace_placeholders("a", Map{{"a", "b"}, {"b", "c"}}), "c");
  EXPECT_EQ(replace_placeholders("%x% and %x%", Map{{"%x%", 5}}), "5 and 5");
  EXPECT_EQ(replace_placeholders("abc", Map{}), "abc");
}

TEST(IpAddressInNetworkTest, Table) {
  struct Case {
    const char* address;
    const char* network;
    bool want;
  };
  const Case cases[] = {
      {"::ffff:10.1.2.3", "10.1.0.0/16", true}, {"10.1.2.3", "10.1.0.0/16", true},
      {"10.2.2.3", "10.1.0.0/16", false},       {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "0.0.0.0/0", true},          {"fe80::1", "fe80::/10", true},
      {"fe80::1", "10.0.0.0/8", false},         {"10.1.2.3", "::/0", false},
      {"fe80::1%eth0", "fe80::/64", true},      {"fe80::1", "fe80::%eth0/64", true},
      {"10.1.2.3", "10.0.0.0/0008", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " in " + c.network);
    EXPECT_EQ(ip_address_in_network(c.address, c.network), c.want);
  }
  struct Bad {
    const char* address;
    const char* network;
    const char* want;
  };
  const Bad bad[] = {
      {"10.1.2.3", "10.1.2.3/16", "10.1.2.3/16 has host bits set"},
      {"10.1.2.3", "10.1.2.3/255.255.0.0", "10.1.2.3/16 has host bits set"},
      {"10.1.2", "10.0.0.0/8", "'10.1.2' does not appear to be an IPv4 or IPv6 address"},
      {"10.1.2.3", "10.0.0.0/33", "'10.0.0.0/33' does not appear to be an IPv4 or IPv6 network"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.network);
    try {
      ip_address_in_network(c.address, c.network);
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.want);
    }
  }
}

TEST(LruCacheTest, EqualMapsShareOneEntryAndFailuresAreNotKept) {
  LruCache<int> cache(2);
  int calls = 0;
  auto key1 = freeze_arguments({Value::map({{"a", 1}, {"b", 2}})});
  auto key2 = freeze_arguments({Value::map({{"b", 2}, {"a", 1}})});
  EXPECT_EQ(key1, key2);
  EXPECT_NE(freeze_arguments({Value("123")}), freeze_arguments({Value(123)}));
  EXPECT_NE(freeze_arguments({Value("[1]")}), freeze_arguments({Value::list({1})}));
  EXPECT_EQ(cache.get_or_call(key1, [&] { return ++calls; }), 1);
  EXPECT_EQ(cache.get_or_call(key2, [&] { return ++calls; }), 1);
  EXPECT_THROW(cache.get_or_call("f", [&]() -> int { throw ValueError("x"); }), ValueError);
  EXPECT_EQ(cache.get_or_call("f", [&] { return 7; }), 7);
  cache.get_or_call("g", [&] { return 8; });  // evicts key1, the least recently used
  EXPECT_EQ(cache.get_or_call(key1, [&] { return ++calls; }), 2);
  CacheInfo info = cache.cache_info();
  EXPECT_EQ(info.hits, 1u);
  EXPECT_EQ(info.currsize, 2u);
  cache.cache_clear();
  EXPECT_EQ(cache.cache_info().currsize, 0u);
}

TEST(RetryTest, AttemptsAndFilters) {
  int calls = 0;
  RetryOptions options;
  options.retries = 2;
  std::vector<std::exception_ptr> caught;
  options.caught_exceptions = &caught;
  try {
    retry(options, [&]() -> int { throw ValueError("fail " + std::to_string(++calls)); });
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "fail 3");
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(caught.size(), 2u);

  calls = 0;
  options.caught_exceptions = nullptr;
  options.retry_on = [](const std::exception& e) {
    return dynamic_cast<const TypeError*>(&e) != nullptr;
  };
  EXPECT_THROW(retry(options,
                     [&]() -> int {
                       ++calls;
                       throw ValueError("x");
                     }),
               ValueError);
  EXPECT_EQ(calls, 1);
  calls = 0;
  EXPECT_EQ(retry(options,
                  [&] {
                    if (++calls < 2) throw TypeError("t");
                    return calls;
                  }),
            2);
}

TEST(TempDirTest, MakesPrivateDirectoryAndRemovesIt) {
  char base_templ[] = "/tmp/zorv-tempdir-XXXXXX";
  ASSERT_TRUE(mkdtemp(base_templ));
  std::string base = std::string(base_templ) + "/a/b";
  std::string path;
  {
    TempDir dir(base);
    path = dir.path();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(path.rfind(base, 0), 0u);
    std::filesystem::create_directories(path + "/x/y");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(base_templ);
}

TEST(TempDirTest, FallsBackWhenTheBaseCannotBeMade) {
  TempDir dir(std::string("/proc/zorv-no-such/base"));
  EXPECT_EQ(dir.path().rfind(std::filesystem::temp_directory_path().string(), 0), 0u);
}

TEST(IpAddressOracleTest, AgreesWithPythonIpaddress) {
  std::vector<std::pair<std::string, std::string>> cases;
  const char* addresses[] = {"10.1.2.3", "10.1.255.255", "192.168.0.1", "::ffff:10.1.2.3",
                             "fe80::1",  "2001:db8::5",  "0.0.0.0",     "fe80::1%eth0"};
  const char* networks[] = {"10.1.0.0/16",   "10.0.0.0/8",    "192.168.0.0/24", "0.0.0.0/0",
                            "fe80::/64",     "2001:db8::/32", "10.1.2.3/32",    "::/0",
                            "10.0.0.0/0008", "fe80::%eth1/64"};
  std::string input;
  for (auto a : addresses)
    for (auto n : networks) {
      cases.emplace_back(a, n);
      input += std::string(a) + " " + n + "\n";
    }
  std::string out = test_support::run_python(R"PY(
import ipaddress, sys
for line in open(sys.argv[1]).read().split("\n")[:-1]:
    a, n = line.split()
    a = ipaddress.ip_address(a)
    if a.version == 6 and a.ipv4_mapped: a = a.ipv4_mapped
    n = ipaddress.ip_network(n)
    print(1 if a.version == n.version and a in n else 0, end="")
)PY",
                                             input);
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ip_address_in_network(cases[i].first, cases[i].second), out[i] == '1')
        << cases[i].first << " " << cases[i].second;
}

}  // namespace
}  // namespace zorv::common
