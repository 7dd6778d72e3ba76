#include "foundation/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/force_internal.h"

namespace zorv {
namespace {

TEST(PatternTest, GroupsAndUnsetGroups) {
  Pattern p("^([a-z]+)(-([0-9]+))?$");
  auto g = p.search("abc");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 4u);
  EXPECT_EQ(*(*g)[1], "abc");
  EXPECT_FALSE((*g)[2]);
  EXPECT_FALSE((*g)[3]);
  g = p.search("abc-12");
  ASSERT_TRUE(g);
  EXPECT_EQ(*(*g)[3], "12");
  EXPECT_FALSE(p.matches("ABC"));
}

TEST(PatternTest, DollarOnlyAtTheEnd) {
  EXPECT_FALSE(Pattern("^a$").matches("a\n"));
  EXPECT_TRUE(Pattern("^a$", false).matches("a\n"));
}

TEST(PatternTest, UnicodeClassesAndBadInput) {
  Pattern word("^\\w+$");
  EXPECT_TRUE(word.matches("d\xc3\xb6main"));
  EXPECT_FALSE(word.matches(std::string("a\xff")));  // invalid UTF-8: no match
  EXPECT_THROW(Pattern("(unclosed"), RuntimeError);
}

TEST(PatternTest, PythonSyntaxIsRewritten) {
  using internal::pcre_pattern_text;
  EXPECT_EQ(pcre_pattern_text("a{,63}b{2,3}[{,]"), "a{0,63}b{2,3}[{,]");
  Pattern space(pcre_pattern_text("^a\\sb\\S$"));
  EXPECT_TRUE(
      space.matches("a\x1c"
                    "bc"));  // Python counts U+001C as white space
  EXPECT_FALSE(
      space.matches("a\xe1\xa0\x8e"
                    "bc"));  // and U+180E not
  EXPECT_FALSE(space.matches("a b "));
  EXPECT_TRUE(Pattern(pcre_pattern_text("^[\\s]$")).matches(" "));
}

TEST(PatternTest, RunawayBacktrackingEndsAsNoMatch) {
  Pattern p("^(a+)+$");
  EXPECT_FALSE(p.matches(std::string(40, 'a') + "!"));
}

}  // namespace
}  // namespace zorv
