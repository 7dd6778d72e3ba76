// The filter matcher: filter texts (the first line; "*" wildcards, the rest
// of the text as an expression, comparison operators) tested against the
// attribute texts of the following lines, as text and as number values.
#include "backend/filter_matcher.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  const std::vector<std::string> lines = zorv::fuzz::lines_of(input);
  zorv::backend::FilterMatcher matcher(
      zorv::Map{{"description", zorv::Value(lines[0])},
                {"id", zorv::Value::list({zorv::Value(lines[0]), zorv::Value("c*.dom.tld")})}});
  for (size_t i = 1; i < lines.size() && i < 64; ++i) {
    try {
      (void)matcher.matches(zorv::Map{{"description", zorv::Value(lines[i])},
                                      {"id", zorv::Value(static_cast<int64_t>(lines[i].size()))}});
      (void)matcher.matches(zorv::Map{{"id", zorv::Value(lines[i])}});
    } catch (const zorv::Exception&) {
    }
  }
})
