#include "formats/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv::formats {
namespace {

TEST(TextCodecTest, Utf8ErrorHandlersMatchPython) {
  // Python's bytes.decode("utf-8", "replace"/"ignore"): one U+FFFD for each
  // maximal invalid part, overlong forms and surrogates included.
  struct Case {
    std::string bytes, replaced, ignored;
  };
  const Case cases[] = {
      {"a\xE2\x82"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "ab"},
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", "x"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD", ""},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_text(c.bytes, "utf-8", CodecErrors::kReplace), c.replaced);
    EXPECT_EQ(decode_text(c.bytes, "utf-8", CodecErrors::kIgnore), c.ignored);
  }
}

TEST(TextCodecTest, FallbackChainKeepsValidUtf8) {
  EXPECT_EQ(decode_with_fallback("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(decode_with_fallback("\xE9"), "\xC3\xA9");
  EXPECT_EQ(decode_with_fallback(std::string("\xFF\xFE\x41\0", 4)), "A");
}

}  // namespace
}  // namespace zorv::formats
