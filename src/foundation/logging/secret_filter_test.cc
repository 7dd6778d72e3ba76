#include "foundation/logging/secret_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "foundation/logging/logger.h"
#include "foundation/logging/logging_test_util.h"
#include "foundation/text/percent.h"

namespace zorv::logging {
namespace {

using SecretFilterTest = LoggingTest;

TEST_F(SecretFilterTest, PercentEncodingKeepsOnlyTheSafeCharacters) {
  // Expected values from urllib.parse.quote(s, safe="/").
  const std::pair<std::string, std::string> cases[] = {
      {"pass word+1", "pass%20word%2B1"},
      {"ä€/~_.-x", "%C3%A4%E2%82%AC/~_.-x"},
      {"a:b@c?d=e&f", "a%3Ab%40c%3Fd%3De%26f"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percent_encode(in), want) << in;
}

TEST_F(SecretFilterTest, MasksRegisteredSecretsAndTheirEncodedForms) {
  SecretFilter& f = secret_filter();
  f.add_secrets({"abcd", "", "pass word+1", "abcde", "abcdefgh"});
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"url=https://u:pass%20word%2B1@h/ pw=pass word+1",
       "url=https://u:***secret***@h/ pw=***secret***"},
      {"abcd stays", "abcd stays"},
      {"xabcdefghy", "x***secret***y"},
      {"abcde abcde", "***secret*** ***secret***"},
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.masked(c.in), c.want) << c.in;
  EXPECT_EQ(f.secrets(),
            (std::vector<std::string>{"pass%20word%2B1", "pass word+1", "abcdefgh", "abcde"}));

  f.remove_secrets({"pass word+1", "not registered"});
  EXPECT_EQ(f.masked("pw=pass word+1 url=pass%20word%2B1"), "pw=pass word+1 url=***secret***");
}

// The plain definition: each secret in turn, longest first, every occurrence.
std::string mask_by_definition(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(secret, from)) != std::string::npos; from = at + secret.size())
      out += text.substr(from, at - from) + "***secret***";
    text = out + text.substr(from);
  }
  return text;
}

TEST_F(SecretFilterTest, FastScanAgreesWithTheDefinition) {
  std::mt19937 random(7);
  int round = 0;
  int masked_lines = 0;
  auto text_of = [&](size_t length) {
    // Half the rounds without "*", so the one-pass path is taken.
    const char* alphabet = round % 2 ? "ab c+*%2" : "ab c+x%2";
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % 8];
    return s;
  };
  for (; round < 300; ++round) {
    SecretFilter& f = secret_filter();
    f.clear_secrets();
    f.set_min_length(round % 3 == 0 ? 1 : 5);
    size_t count = 1 + random() % 6;
    for (size_t i = 0; i < count; ++i) f.add_secrets({text_of(1 + random() % 9)});
    for (int t = 0; t < 20; ++t) {
      std::string text = text_of(random() % 60);
      SCOPED_TRACE(text);
      EXPECT_EQ(f.masked(text), mask_by_definition(text, f.secrets()));
      if (f.masked(text) != text) ++masked_lines;
    }
  }
  EXPECT_GT(masked_lines, 500);
  secret_filter().set_min_length(5);
}

TEST_F(SecretFilterTest, MinimumLengthCountsCharactersAndAppliesToLaterAdditions) {
  SecretFilter& f = secret_filter();
  f.add_secrets({"äöüß"});  // 4 characters, 8 bytes
  EXPECT_EQ(f.masked("äöüß"), "äöüß");
  f.set_min_length(3);
  f.add_secrets({"xyz"});
  f.set_min_length(5);
  EXPECT_EQ(f.masked("xyz"), "***secret***");
}

TEST_F(SecretFilterTest, EveryLevelAndEveryHandlerIsMasked) {
  secret_filter().add_secrets({"early-secret"});  // before the handlers exist
  auto console = capture(SECRET, "%(message)s");
  char dir[] = "/tmp/zorv-secret-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/log";
  LoggingConfig file;
  file.log_file = path;
  file.file_level = SECRET;
  file.file_format = "%(message)s";
  logging_config(file);
  secret_filter().add_secrets({"late-secret"});  // after

  Logger& log = get_logger("zorv.test.secrets");
  log.secret("key {} {}", "early-secret", "late-secret");
  log.trace("key {}", "early-secret");
  log.info("key {}", "late-secret");
  log.essential("key {}", "early-secret");
  const std::vector<std::string> want = {"key ***secret*** ***secret***", "key ***secret***",
                                         "key ***secret***", "key ***secret***"};
  EXPECT_EQ(console->lines(), want);
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f);
  char buffer[4096];
  size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  EXPECT_EQ(
      std::string(buffer, n),
      "key ***secret*** ***secret***\nkey ***secret***\nkey ***secret***\nkey ***secret***\n");
  reset_logging();
  std::remove(path.c_str());
  rmdir(dir);
}

TEST_F(SecretFilterTest, HandlersWithForeignFormattersAreMaskedToo) {
  auto stream = std::make_shared<CaptureStream>();
  auto handler = std::make_shared<StreamHandler>(stream);
  handler->set_formatter(std::make_shared<Formatter>("%(message)s"));
  get_logger().add_handler(handler);
  secret_filter().add_secrets({"topsecret"});
  get_logger("zorv.test.foreign").error("is {}", "topsecret");
  EXPECT_EQ(stream->lines(), std::vector<std::string>{"is ***secret***"});
}

TEST_F(SecretFilterTest, LinesAreMaskedWithOrWithoutANewSecretNeverHalfway) {
  const std::vector<std::string> secrets = {"alpha-secret-1", "bravo-secret-2", "charlie-secret-3",
                                            "delta-secret-4"};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::string line = "a alpha-secret-1 b bravo-secret-2 c charlie-secret-3 d delta-secret-4";
        secret_filter().mask(line);
        // Each secret shows whole or masked: no piece of a secret without its whole.
        for (const auto& s : secrets) {
          bool whole = line.find(s) != std::string::npos;
          bool piece = line.find(s.substr(0, 6)) != std::string::npos;
          if (piece && !whole) ++bad;
        }
      }
    });
  for (const auto& s : secrets) secret_filter().add_secrets({s});
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(secret_filter().masked("alpha-secret-1"), "***secret***");
}

}  // namespace
}  // namespace zorv::logging
