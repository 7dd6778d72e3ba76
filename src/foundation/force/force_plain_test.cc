// The quick acceptance of plain texts in the validators must never accept what
// the validator's pattern refuses: checked against the patterns themselves
// over every short text of an alphabet holding each character class that
// matters, and over variations of typical values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/force/force_internal.h"

namespace zorv {
namespace {

struct Check {
  const char* name;
  std::function<bool(std::string_view)> plain;
  std::vector<const char*> patterns;  // all of them must match
};

const std::vector<Check>& checks() {
  static const std::vector<Check> all = {
      {"product id", internal::plain_product_id, {"_OBJECT_ID_REGEX", "_PRODUCT_ID_REGEX"}},
      {"object id", internal::plain_object_id, {"_OBJECT_ID_REGEX", "_GROUP_ID_REGEX"}},
      {"fqdn", internal::plain_fqdn, {"_FQDN_REGEX"}},
      {"product version",
       [](std::string_view s) { return internal::plain_version(s, 32); },
       {"_PRODUCT_VERSION_REGEX"}},
      {"package version",
       [](std::string_view s) { return internal::plain_version(s, 16); },
       {"_PACKAGE_VERSION_REGEX"}},
      {"timestamp", internal::plain_timestamp, {"_ZORV_TIMESTAMP_REGEX"}},
  };
  return all;
}

// Returns how many texts the quick check accepted.
size_t expect_plain_implies_pattern(const std::string& text) {
  size_t accepted = 0;
  for (const Check& c : checks()) {
    if (!c.plain(text)) continue;
    ++accepted;
    for (const char* p : c.patterns)
      EXPECT_TRUE(internal::compiled_pattern(p).matches(text))
          << c.name << " accepted '" << text << "' which " << p << " refuses";
  }
  return accepted;
}

TEST(ForcePlainTest, NeverAcceptsWhatThePatternRefuses) {
  const std::string alphabet = "a0_-. A\n\xc3";
  size_t accepted = 0;
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 6; ++length) {
    std::vector<std::string> longer;
    for (const std::string& t : texts)
      for (char c : alphabet) longer.push_back(t + c);
    for (const std::string& t : longer) accepted += expect_plain_implies_pattern(t);
    texts = std::move(longer);
  }
  EXPECT_GT(accepted, 1000u);
}

TEST(ForcePlainTest, TypicalValuesAndTheirNeighbours) {
  const std::vector<std::string> typical = {"client1.domain.example",
                                            "pc-1.sub--net.corp.local.",
                                            "a.b.cd",
                                            "a-.b.cd",
                                            "a.b-.cd",
                                            "a.-b.cd",
                                            "a..b.cd",
                                            "a.b.c",
                                            "a.b.c_d",
                                            "x.y." + std::string(17, 'z'),
                                            "h." + std::string(64, 'w') + ".de",
                                            "h.w-" + std::string(63, 'w') + ".de",
                                            std::string(65, 'a') + ".b.cd",
                                            "product-1",
                                            "7zip_x.y",
                                            "10.0.19045",
                                            "1",
                                            "2024-05-17 12:34:56",
                                            "2024-05-17T12:34:56",
                                            std::string(129, 'p'),
                                            std::string(128, 'p')};
  size_t accepted = 0;
  for (const std::string& t : typical) {
    accepted += expect_plain_implies_pattern(t);
    // Every single-character change and removal.
    for (size_t i = 0; i < t.size(); ++i) {
      std::string removed = t;
      removed.erase(i, 1);
      accepted += expect_plain_implies_pattern(removed);
      for (char c : std::string("a9_-. :Z")) {
        std::string changed = t;
        changed[i] = c;
        accepted += expect_plain_implies_pattern(changed);
      }
    }
  }
  EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace zorv
