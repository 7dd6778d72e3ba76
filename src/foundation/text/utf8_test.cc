#include "foundation/text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"
#include "foundation/value.h"

namespace zorv {
namespace {

// Expected values are Python's: bytes.decode("utf-8", "replace") and the
// message of bytes.decode("utf-8") (empty when it decodes).
struct DecodeCase {
  std::string bytes;
  std::string replaced;
  std::string strict_error;
};

class Utf8DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8DecodeTest, MatchesPython) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(utf8_replace_invalid(c.bytes), c.replaced);
  EXPECT_EQ(utf8_valid(c.bytes), c.strict_error.empty());
  if (c.strict_error.empty()) {
    EXPECT_EQ(utf8_find_invalid(c.bytes), std::string::npos);
    EXPECT_NO_THROW(check_utf8(c.bytes));
    return;
  }
  EXPECT_NE(utf8_find_invalid(c.bytes), std::string::npos);
  try {
    check_utf8(c.bytes);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), c.strict_error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Python, Utf8DecodeTest,
    testing::Values(
        DecodeCase{"", "", ""}, DecodeCase{"abc", "abc", ""},
        DecodeCase{"\xC3\xA9", "\xC3\xA9", ""}, DecodeCase{"\xE2\x82\xAC", "\xE2\x82\xAC", ""},
        DecodeCase{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
        DecodeCase{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", ""},
        DecodeCase{"\x80", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
        DecodeCase{"\xBF", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xbf in position 0: invalid start byte"},
        // Overlong forms.
        DecodeCase{"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
        DecodeCase{"\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xc1 in position 0: invalid start byte"},
        DecodeCase{"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        DecodeCase{"\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
        DecodeCase{"\xF0\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xf0 in position 0: invalid continuation byte"},
        DecodeCase{"\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xf0 in position 0: invalid continuation byte"},
        // Surrogates.
        DecodeCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        DecodeCase{"\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        DecodeCase{"\xED\xA0\x80\xED\xB0\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        // Above U+10FFFF.
        DecodeCase{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        DecodeCase{"\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte"},
        DecodeCase{"\xF8\x88\x80\x80\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xf8 in position 0: invalid start byte"},
        DecodeCase{"\xFF", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        DecodeCase{"\xFE", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xfe in position 0: invalid start byte"},
        // Truncated sequences: one U+FFFD for the whole maximal subpart.
        DecodeCase{"\xC3", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data"},
        DecodeCase{"\xE2\x82", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
        DecodeCase{"\xF0\x9F\x98", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
        DecodeCase{"a\xE2\x82", "a\xEF\xBF\xBD",
                   "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
        DecodeCase{"\xE0\xA0", "\xEF\xBF\xBD",
                   "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
        DecodeCase{"\xE2\x82"
                   "A",
                   "\xEF\xBF\xBD"
                   "A",
                   "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
        DecodeCase{"\xF0\x9F\x98"
                   "A",
                   "\xEF\xBF\xBD"
                   "A",
                   "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte"},
        DecodeCase{"\xC3\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9",
                   "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
        DecodeCase{"\xE2(\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
        DecodeCase{"abc\xFF"
                   "def",
                   "abc\xEF\xBF\xBD"
                   "def",
                   "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"},
        DecodeCase{"x\xF0\x9Fy\xE2\x82\xACz", "x\xEF\xBF\xBDy\xE2\x82\xACz",
                   "'utf-8' codec can't decode bytes in position 1-2: invalid continuation byte"},
        // Past the eight-byte ASCII skip.
        DecodeCase{"0123456789abcdef\x80", "0123456789abcdef\xEF\xBF\xBD",
                   "'utf-8' codec can't decode byte 0x80 in position 16: invalid start byte"}));

TEST(Utf8OracleTest, RandomBytesDecodeAsPythonDecodes) {
  // Seeded strings of bytes drawn mostly from lead and continuation ranges,
  // so that every kind of bad sequence turns up; Python decodes the same.
  std::mt19937 random(20261218);
  const unsigned char pool[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  for (int n = 0; n < 2000; ++n) {
    std::string bytes;
    for (size_t k = random() % 9; k > 0; --k) bytes += static_cast<char>(pool[random() % 22]);
    inputs.push_back(bytes);
  }
  std::vector<std::string> replaced = test_support::split_parts(
      test_support::run_python(std::string(test_support::kPythonParts) + R"PY(
out = []
for b in parts(open(sys.argv[1], "rb").read()):
    out.append(b.decode("utf-8", "replace").encode())
    try:
        b.decode("utf-8")
        out.append(b"")
    except UnicodeDecodeError as e:
        out.append(str(e).encode())
sys.stdout.buffer.write(join(out))
)PY",
                               test_support::join_parts(inputs)));
  ASSERT_EQ(replaced.size(), 2 * inputs.size());
  for (size_t n = 0; n < inputs.size(); ++n) {
    SCOPED_TRACE(testing::PrintToString(inputs[n]));
    EXPECT_EQ(utf8_replace_invalid(inputs[n]), replaced[2 * n]);
    std::string error;
    try {
      check_utf8(inputs[n]);
    } catch (const ValueError& e) {
      error = e.message();
    }
    EXPECT_EQ(error, replaced[2 * n + 1]);
  }
}

struct EncodeCase {
  char32_t code_point;
  std::string utf8;
};

class Utf8EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8EncodeTest, WritesAndReadsBack) {
  const EncodeCase& c = GetParam();
  std::string out;
  append_utf8(out, c.code_point);
  EXPECT_EQ(out, c.utf8);
  Utf8Step step = utf8_step(out, 0);
  ASSERT_EQ(step.status, Utf8Status::kValid);
  EXPECT_EQ(step.length, out.size());
  // Code points without a UTF-8 form come back as U+FFFD.
  EXPECT_EQ(step.code_point, c.utf8 == kUtf8Replacement ? 0xFFFD : c.code_point);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Utf8EncodeTest,
    testing::Values(EncodeCase{0, std::string(1, '\0')}, EncodeCase{0x7F, "\x7F"},
                    EncodeCase{0x80, "\xC2\x80"}, EncodeCase{0x7FF, "\xDF\xBF"},
                    EncodeCase{0x800, "\xE0\xA0\x80"}, EncodeCase{0xD7FF, "\xED\x9F\xBF"},
                    EncodeCase{0xD800, "\xEF\xBF\xBD"}, EncodeCase{0xDFFF, "\xEF\xBF\xBD"},
                    EncodeCase{0xE000, "\xEE\x80\x80"}, EncodeCase{0xFFFF, "\xEF\xBF\xBF"},
                    EncodeCase{0x10000, "\xF0\x90\x80\x80"},
                    EncodeCase{0x10FFFF, "\xF4\x8F\xBF\xBF"},
                    EncodeCase{0x110000, "\xEF\xBF\xBD"}));

TEST(Utf16Test, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::string units = utf8_to_utf16le(text);
  EXPECT_EQ(units, std::string("A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\xFF\xDB\xFF\xDF", 14));
  EXPECT_EQ(utf16le_to_utf8(units), text);
}

TEST(Utf16Test, LoneSurrogatesAndOddBytes) {
  // A high surrogate at the end, a low one alone, an odd last byte.
  EXPECT_EQ(utf16le_to_utf8(std::string("\x3D\xD8", 2)), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16le_to_utf8(std::string("\x00\xDE"
                                        "A\0",
                                        4)),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(utf16le_to_utf8(std::string("\x3D\xD8"
                                        "A\0",
                                        4)),
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(utf16le_to_utf8(std::string("A\0B", 3)), "A");
}

TEST(Utf16Test, RefusesWhatIsNotUtf8) {
  // Overlong forms, surrogates and code points above U+10FFFF included.
  for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF"}) {
    SCOPED_TRACE(bad);
    try {
      (void)utf8_to_utf16le(bad);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), "Invalid UTF-8 text");
    }
  }
}

TEST(Latin1Test, EveryByteIsItsCodePoint) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  const std::string text = latin1_to_utf8(bytes);
  ASSERT_EQ(text.size(), 128u + 2 * 128u);
  size_t i = 0;
  for (char32_t want = 0; want < 256; ++want) {
    Utf8Step step = utf8_step(text, i);
    ASSERT_EQ(step.status, Utf8Status::kValid);
    EXPECT_EQ(step.code_point, want);
    i += step.length;
  }
}

}  // namespace
}  // namespace zorv
