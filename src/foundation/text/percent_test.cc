#include "foundation/text/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

// Expected values from urllib.parse.quote(text, safe) and unquote_to_bytes.
TEST(PercentTest, EncodesAsPythonQuote) {
  struct Case {
    std::string text, safe, want;
  };
  const Case cases[] = {
      {"a b/c", "/", "a%20b/c"},
      {"a b/c", "", "a%20b%2Fc"},
      {"x;y@z", ";", "x;y%40z"},
      {"Az09_.-~", "", "Az09_.-~"},
      {std::string("\xC3\xA4\xE2\x82\xAC\x00\xFF", 7), "/", "%C3%A4%E2%82%AC%00%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text, c.safe), c.want);
  }
}

TEST(PercentTest, DecodesAsPythonUnquoteToBytes) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"%41%4a%4A", "AJJ"}, {"%", "%"},         {"%4", "%4"},
      {"%zz%41", "%zzA"},   {"a%2Fb%", "a/b%"}, {"%C3%A9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.want);
  }
}

TEST(PercentTest, RoundTripsEveryByte) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  for (const char* safe : {"", "/", ";/:@"}) {
    SCOPED_TRACE(safe);
    EXPECT_EQ(percent_decode(percent_encode(bytes, safe)), bytes);
  }
}

}  // namespace
}  // namespace zorv
