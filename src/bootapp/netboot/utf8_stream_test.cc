#include "bootapp/netboot/utf8_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv::bootapp {
namespace {

std::string decode_in_chunks(const std::string& bytes, size_t chunk) {
  Utf8StreamDecoder decoder;
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += chunk) out += decoder.decode(bytes.substr(i, chunk));
  out += decoder.decode({}, true);
  return out;
}

TEST(Utf8StreamDecoderTest, CharactersSplitBetweenChunksSurvive) {
  // "Grüße ш €𝄞" cut at every possible chunk size.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xD1\x88 \xE2\x82\xAC\xF0\x9D\x84\x9E";
  for (size_t chunk = 1; chunk <= text.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(decode_in_chunks(text, chunk), text);
  }
}

// Python's bytes.decode("utf-8", "replace") is the oracle for these.
TEST(Utf8StreamDecoderTest, InvalidBytesBecomeOneReplacementPerMaximalSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},          // overlong lead
      {"\xE0\x80\x80", r + r + r},  // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},  // surrogate
      {"\xE2\x82"
       "x",
       r + "x"},                            // truncated sequence, then text
      {"\xF0\x9D\x84", r},                  // truncated at the end of the stream
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\x80\x80", r + r},                  // stray continuation bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_in_chunks(c.in, 1), c.want);
    EXPECT_EQ(decode_in_chunks(c.in, 128), c.want);
  }
}

}  // namespace
}  // namespace zorv::bootapp
