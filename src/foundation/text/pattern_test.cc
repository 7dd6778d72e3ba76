#include "foundation/text/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/force/force_internal.h"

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

TEST(PatternTest, CheckedMatchReportsAnExhaustedLimit) {
  Pattern p("^(a+)+$");
  EXPECT_TRUE(p.matches_checked("aaa"));
  EXPECT_FALSE(p.matches_checked("aab"));
  EXPECT_THROW((void)p.matches_checked(std::string(40, 'a') + "!"), RuntimeError);
}

TEST(PatternTest, PythonReFlags) {
  struct Case {
    const char* pattern;
    int flags;
    const char* subject;
    bool found;
  };
  const Case cases[] = {
      {"A", 0, "a", false},        {"A", 2, "a", true},         {"^b", 0, "a\nb", false},
      {"^b", 8, "a\nb", true},     {"a.b", 0, "a\nb", false},   {"a.b", 16, "a\nb", true},
      {"a b # c", 0, "ab", false}, {"a b # c", 64, "ab", true}, {"^a$", 0, "a\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(Pattern(c.pattern, PatternOptions::python(c.flags)).matches(c.subject), c.found);
  }
  try {
    Pattern("(", PatternOptions::python());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "missing closing parenthesis at position 1");
  }
}

TEST(PatternTest, MatchIsAnchoredAtTheStart) {
  Pattern p("b(c)?");
  EXPECT_FALSE(p.match("abc"));
  auto g = p.match("bd");
  ASSERT_TRUE(g);
  EXPECT_EQ(*(*g)[0], "b");
  EXPECT_FALSE((*g)[1]);
}

TEST(PatternTest, ManyGroups) {
  std::string pattern, subject;
  for (int i = 0; i < 70; ++i) pattern += "(x)";
  subject.assign(70, 'x');
  auto g = Pattern(pattern).search(subject);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 71u);
  EXPECT_EQ(*(*g)[70], "x");
}

}  // namespace
}  // namespace zorv
