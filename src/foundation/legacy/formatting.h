// Text renderings of the older general library: file sizes, units, values
// for shell scripts, HTML and readers, and log truncation. Values holding
// model objects are serialised first (coding/object_hook.h). Pure; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv::legacy {

// `UNIT_REGEX`.
inline constexpr std::string_view UNIT_REGEX = R"(^(\d+\.*\d*)\s*(\w{0,4})$)";

// `formatFileSize`: "1536" -> "2KiB" (base 2, any base but 10), "kB".. in
// base 10; rounded half to even.
std::string formatFileSize(double sizeInBytes, int base = 2);

// `removeUnit`: "3GHz" -> 3000000000, "100ms" -> 0.1; the value's text when
// it does not match UNIT_REGEX. ValueError for a number with two points.
Value removeUnit(const Value& value);

// `objectToBeautifiedText`: JSON indented by 4 blanks, non-ASCII as \u
// escapes, keys in map order.
std::string objectToBeautifiedText(const Value& obj);

// `objectToBash`: variable name -> shell array text ("RESULT", "RESULT1",
// ...). Nested lists and maps are numbered in one pass in the order they are
// written, so every variable holds exactly one array; keys and values are
// quoted so that an eval of the text runs nothing.
Map objectToBash(const Value& obj);

// `objectToHtml`.
std::string objectToHtml(const Value& obj);

// `replaceSpecialHTMLCharacters` on the text form of `text`.
std::string replaceSpecialHTMLCharacters(const Value& text);

// `truncateLogData`: at most `maxSize` code points from the end, starting at
// a line start.
std::string truncateLogData(std::string_view data, int64_t maxSize);

}  // namespace zorv::legacy
