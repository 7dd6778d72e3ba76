#include "foundation/process/proxy_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundation/errors.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/process/environment.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

const char* const kVariables[] = {"http_proxy", "https_proxy", "no_proxy", "REQUESTS_CA_BUNDLE",
                                  "CURL_CA_BUNDLE"};

// Saves and restores the proxy variables; points the proxy files at a
// private tree (empty unless a test writes them).
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      saved_.emplace_back(name, get_environment_variable(name));
      unset_environment_variable(name);
    }
    paths_.push_back(
        std::make_unique<ScopedSystemPath>(SystemPath::kEtcEnvironment, tree_.path("environment")));
    paths_.push_back(
        std::make_unique<ScopedSystemPath>(SystemPath::kSysconfigProxy, tree_.path("proxy")));
    paths_.push_back(
        std::make_unique<ScopedSystemPath>(SystemPath::kEtcDefault, tree_.path("default")));
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        set_environment_variable(name, *value);
      else
        unset_environment_variable(name);
    }
  }
  static std::set<std::string> no_proxy_set() {
    std::set<std::string> out;
    std::string v = get_environment_variable("no_proxy").value_or("");
    size_t start = 0;
    while (start <= v.size()) {
      size_t end = std::min(v.find(',', start), v.size());
      out.insert(v.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  TempTree tree_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::vector<std::unique_ptr<ScopedSystemPath>> paths_;
};

const std::set<std::string> kExempt = {"::1", "127.0.0.1", "ip6-localhost", "ip6-loopback",
                                       "localhost"};

TEST_F(ProxyTest, SystemModeAddsExemptAddresses) {
  set_environment_variable("CURL_CA_BUNDLE", "/tmp/ca.pem");
  prepare_proxy_environment("service.example.org");
  EXPECT_EQ(no_proxy_set(), kExempt);
  EXPECT_EQ(get_environment_variable("CURL_CA_BUNDLE"), std::nullopt);
  // Repeated calls are cumulative without duplicates.
  set_environment_variable("no_proxy", get_environment_variable("no_proxy").value() + ",corp");
  prepare_proxy_environment("service.example.org", "SYSTEM");
  auto want = kExempt;
  want.insert("corp");
  EXPECT_EQ(no_proxy_set(), want);
  EXPECT_EQ(get_environment_variable("no_proxy")->size(),
            std::string("::1,127.0.0.1,ip6-localhost,ip6-loopback,localhost,corp").size());
}

TEST_F(ProxyTest, SystemModeKeepsStarAndCompletesSchemes) {
  set_environment_variable("no_proxy", "*");
  set_environment_variable("http_proxy", "proxy.example.org:3128");
  set_environment_variable("https_proxy", "https://proxy.example.org:3129");
  prepare_proxy_environment("h");
  EXPECT_EQ(get_environment_variable("no_proxy"), "*");
  EXPECT_EQ(get_environment_variable("http_proxy"), "http://proxy.example.org:3128");
  EXPECT_EQ(get_environment_variable("https_proxy"), "https://proxy.example.org:3129");
}

TEST_F(ProxyTest, ExplicitUrl) {
  set_environment_variable("http_proxy", "http://old:1");
  HttpSession session;
  prepare_proxy_environment("localhost", "proxy:8080", std::nullopt, &session);
  EXPECT_TRUE(session.proxies.empty());
  EXPECT_EQ(get_environment_variable("http_proxy"), "http://old:1");
  EXPECT_EQ(no_proxy_set(), kExempt);

  set_environment_variable("no_proxy", "corp,other");
  prepare_proxy_environment("service.example.org", "proxy:8080", std::vector<std::string>{"a"},
                            &session);
  EXPECT_EQ(session.proxies, (std::map<std::string, std::string>{{"http", "http://proxy:8080"},
                                                                 {"https", "http://proxy:8080"}}));
  EXPECT_EQ(get_environment_variable("http_proxy"), std::nullopt);
  EXPECT_EQ(get_environment_variable("https_proxy"), std::nullopt);
  EXPECT_EQ(get_environment_variable("no_proxy"), "a");
}

TEST_F(ProxyTest, NoProxy) {
  set_environment_variable("http_proxy", "http://old:1");
  set_environment_variable("REQUESTS_CA_BUNDLE", "/x");
  for (std::optional<std::string> url :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    prepare_proxy_environment("h", url);
    EXPECT_EQ(get_environment_variable("no_proxy"), "*");
    EXPECT_EQ(get_environment_variable("http_proxy"), "http://old:1");
    EXPECT_EQ(get_environment_variable("REQUESTS_CA_BUNDLE"), std::nullopt);
  }
}

TEST_F(ProxyTest, ProxyFilesFillWhatIsNotSet) {
  tree_.write("environment",
              "# comment\nexport HTTPS_PROXY=\"http://proxy:3128\"\nHTTP_PROXY='http://a:1'\n"
              "no_proxy=\nOTHER=1\n");
  tree_.write("proxy", "HTTPS_PROXY=http://second:1\nno_proxy=\"corp\"\n");
  set_environment_variable("http_proxy", "http://mine:2");
  update_environment_from_config_files();
  EXPECT_EQ(get_environment_variable("https_proxy"), "http://proxy:3128");
  EXPECT_EQ(get_environment_variable("http_proxy"), "http://mine:2");
  EXPECT_EQ(get_environment_variable("no_proxy"), "corp");
  EXPECT_EQ(get_environment_variable("OTHER"), std::nullopt);
}

TEST_F(ProxyTest, PasswordsOfProxyUrlsInTheEnvironmentBecomeSecrets) {
  set_environment_variable("http_proxy", "http://user:Pr0xyPassHttp@proxy.example.org:3128");
  set_environment_variable("HTTPS_PROXY", "https://user:Pr0xyPassHttps@proxy.example.org");
  set_environment_variable("no_proxy", "user:NotAPassword@example.org");
  set_environment_variable("ZORV_TEST_PLAIN", "http://user:PlainValue1@example.org");
  register_environment_proxy_passwords();
  unset_environment_variable("HTTPS_PROXY");
  unset_environment_variable("ZORV_TEST_PLAIN");
  std::string line =
      logging::secret_filter().masked("Pr0xyPassHttp Pr0xyPassHttps NotAPassword PlainValue1 user");
  EXPECT_EQ(line, "***secret*** ***secret*** NotAPassword PlainValue1 user");
}

TEST(MaskUrlPasswordTest, MasksOnlyThePassword) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://user:pa:ss@proxy:3128", "http://user:***@proxy:3128"},
      {"user:secret@proxy:3128", "user:***@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"http://u:p@w@proxy/", "http://u:***@proxy/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mask_url_password(c.in), c.want);
  }
}

TEST(CommonExecuteTest, ExitCodesAndOutput) {
  EXPECT_EQ(execute({"sh", "-c", "printf out; printf err >&2"}).stdout_text, "out");
  try {
    (void)execute({"sh", "-c", "printf out; printf err >&2; exit 3"});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Command failed: 3 - errout");
  }
  EXPECT_EQ(execute({"false"}, {0, 1}).returncode, 1);
  EXPECT_EQ(execute({"sh", "-c", "exit 7"}, {kAnyExitCode}).returncode, 7);
  try {
    (void)execute({"false"});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Command failed: 1 - ");
  }
  try {
    (void)execute({"no-such-prog-x"});
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Command 'no-such-prog-x' not found");
  }
  EXPECT_THROW((void)execute({"printf", "\\377"}), ValueError);
}

}  // namespace
}  // namespace zorv
