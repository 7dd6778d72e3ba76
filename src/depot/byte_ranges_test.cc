#include "depot/byte_ranges.h"

#include <gtest/gtest.h>

#include <limits>

#include "foundation/errors.h"

namespace zorv::depot {
namespace {

TEST(ContentRangeTest, ReadsWhatAFileCanHave) {
  struct Case {
    const char* value;
    std::int64_t first, last;
    std::optional<std::int64_t> total;
  };
  const Case cases[] = {
      {"bytes 0-99/100", 0, 99, 100},
      {"  bytes 10-19/*", 10, 19, std::nullopt},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", 9223372036854775806LL,
       9223372036854775806LL, 9223372036854775807LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ContentRange range = parse_content_range(c.value);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
    EXPECT_EQ(range.total, c.total);
  }
}

TEST(ContentRangeTest, RefusesRangesNoFileHas) {
  const std::pair<const char*, const char*> cases[] = {
      {"bytes 10-9223372036854775807/50",
       "range 10-9223372036854775807/50 ends beyond the "
       "file's length"},
      {"bytes 0-9223372036854775807/*",
       "range 0-9223372036854775807/* ends beyond the file's "
       "length"},
      {"bytes 0-50/50", "range 0-50/50 ends beyond the file's length"},
      {"bytes 0-9223372036854775808/*", "invalid range '0-9223372036854775808/*'"},
      {"bytes 5-4/50", "invalid range '5-4/50'"},
      {"bytes -5-10/50", "invalid range '-5-10/50'"},
      {"bytes +5-10/50", "invalid range '+5-10/50'"},
      {"bytes 5--10/50", "invalid range '5--10/50'"},
      {"bytes 5-10/-50", "invalid range '5-10/-50'"},
      {"bytes 5-10/", "invalid range '5-10/'"},
      {"bytes 5 -10/50", "invalid range '5 -10/50'"},
      {"bytes 5-10", "invalid range '5-10'"},
      {"bytes */50", "invalid range '*/50'"},
      {"items 0-1/2", "Invalid Content-Range unit items"},
      {"", "Invalid Content-Range unit "},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(value);
    try {
      parse_content_range(value);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), text);
    }
  }
}

TEST(ByteRangesTest, BytesWithinARangeOfTheFile) {
  constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t offset, first, end;
    const char* want;
  };
  // The piece "abcdefghij" at the given file offset.
  const Case cases[] = {
      {0, 0, 10, "abcdefghij"}, {0, 3, 5, "de"},
      {100, 0, 103, "abc"},     {100, 105, kEnd, "fghij"},
      {100, 110, kEnd, ""},     {100, 0, 100, ""},
      {100, 50, 60, ""},        {kEnd - 10, kEnd - 2, kEnd, "ij"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.first << " " << c.end);
    EXPECT_EQ(bytes_within("abcdefghij", c.offset, c.first, c.end), c.want);
  }
}

}  // namespace
}  // namespace zorv::depot
