#include "foundation/text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace zorv {
namespace {

// Expected values are Python's str.lower(), str.upper() and str.strip().
struct CaseRow {
  std::string text, lower, upper, strip;
};

class UnicodeCaseTest : public testing::TestWithParam<CaseRow> {};

TEST_P(UnicodeCaseTest, MatchesPython) {
  const CaseRow& c = GetParam();
  EXPECT_EQ(unicode_lower(c.text), c.lower);
  EXPECT_EQ(unicode_upper(c.text), c.upper);
  EXPECT_EQ(unicode_strip(c.text), c.strip);
}

INSTANTIATE_TEST_SUITE_P(
    Python, UnicodeCaseTest,
    testing::Values(CaseRow{"ABC", "abc", "ABC", "ABC"},
                    CaseRow{"\xC4\xB0stanbul", "i\xCC\x87stanbul", "\xC4\xB0STANBUL",
                            "\xC4\xB0stanbul"},
                    CaseRow{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                            "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
                    CaseRow{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.",
                            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.",
                            "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.",
                            "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3."},
                    CaseRow{"\xCE\xA3", "\xCF\x83", "\xCE\xA3", "\xCE\xA3"},
                    CaseRow{"a\xCE\xA3"
                            "b",
                            "a\xCF\x83"
                            "b",
                            "A\xCE\xA3"
                            "B",
                            "a\xCE\xA3"
                            "b"},
                    CaseRow{"\xC3\x9F", "\xC3\x9F", "SS", "\xC3\x9F"},
                    CaseRow{"\xEF\xAC\x83", "\xEF\xAC\x83", "FFI", "\xEF\xAC\x83"},
                    CaseRow{"\xC7\x85", "\xC7\x86", "\xC7\x84", "\xC7\x85"},
                    CaseRow{"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC",
                            "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\x84\xC3\x96\xC3\x9C"},
                    CaseRow{"\xE2\x85\xAB", "\xE2\x85\xBB", "\xE2\x85\xAB", "\xE2\x85\xAB"},
                    CaseRow{"\xC7\xB0", "\xC7\xB0", "J\xCC\x8C", "\xC7\xB0"},
                    CaseRow{"\xCE\x90", "\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81", "\xCE\x90"},
                    CaseRow{" \xE2\x80\x83x\xE3\x80\x80 ", " \xE2\x80\x83x\xE3\x80\x80 ",
                            " \xE2\x80\x83X\xE3\x80\x80 ", "x"},
                    CaseRow{"\x1Cy\xC2\x85", "\x1Cy\xC2\x85", "\x1CY\xC2\x85", "y"},
                    // Bytes that are not UTF-8 pass through unchanged.
                    CaseRow{"A\xFF"
                            "B\xC0",
                            "a\xFF"
                            "b\xC0",
                            "A\xFF"
                            "B\xC0",
                            "A\xFF"
                            "B\xC0"}));

}  // namespace
}  // namespace zorv
