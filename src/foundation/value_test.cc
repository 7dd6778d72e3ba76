#include "foundation/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/errors.h"

namespace zorv {
namespace {

TEST(ValueTest, ReprMatchesPython) {
  struct Case {
    Value value;
    const char* repr;
  };
  const Case cases[] = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(-12), "-12"},
      {Value(1e16), "1e+16"},
      {Value(1e15), "1000000000000000.0"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(1e-4), "0.0001"},
      {Value(1e-5), "1e-05"},
      {Value(-0.0), "-0.0"},
      {Value(1.5e300), "1.5e+300"},
      {Value(std::nan("")), "nan"},
      {Value("it's"), "\"it's\""},
      {Value("a'b\"c"), "'a\\'b\"c'"},
      {Value("tab\there\n\x01"), "'tab\\there\\n\\x01'"},
      {Value("\xc2\xa0\xc3\xa4"), "'\\xa0\xc3\xa4'"},
      {Value::bytes(std::string("a\x00'", 3)), "b\"a\\x00'\""},
      {Value::list({1, "x", Value::list()}), "[1, 'x', []]"},
      {Value::tuple({1}), "(1,)"},
      {Value::tuple(), "()"},
      {Value::set(), "set()"},
      {Value::map({{"a", 1}, {"b", Value()}}), "{'a': 1, 'b': None}"},
      {Value(Date{2024, 1, 2}), "datetime.date(2024, 1, 2)"},
      {Value(DateTime{2024, 1, 2, 3, 4, 0, 0, {}}), "datetime.datetime(2024, 1, 2, 3, 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repr);
    EXPECT_EQ(c.value.repr(), c.repr);
  }
  EXPECT_EQ(Value("plain").str(), "plain");
  EXPECT_EQ(Value(DateTime{2024, 1, 2, 3, 4, 5, 6, 3600}).str(),
            "2024-01-02 03:04:05.000006+01:00");
}

TEST(ValueTest, EqualityAcrossNumberKinds) {
  EXPECT_EQ(Value(1), Value(true));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
  EXPECT_FALSE(Value::list({1}) == Value::tuple({1}));
  EXPECT_EQ(Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1}}));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_EQ(Value(int64_t{9007199254740993}) == Value(9007199254740992.0), false);
}

TEST(ValueTest, OrderingRaisesForMixedKinds) {
  EXPECT_TRUE(Value(1).less(Value(1.5)));
  EXPECT_TRUE(Value("a").less(Value("b")));
  EXPECT_TRUE(Value::list({1, 2}).less(Value::list({1, 3})));
  try {
    (void)Value("a").less(Value(1));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'<' not supported between instances of 'str' and 'int'");
  }
}

TEST(ValueTest, SortLessIsStrictWeakOrderWithNaN) {
  std::vector<Value> v = {Value(3),   Value(std::nan("")), Value("x"),  Value(),
                          Value(1.5), Value(std::nan("")), Value(true), Value::list({1})};
  std::sort(v.begin(), v.end(), Value::sort_less);
  EXPECT_TRUE(v[0].is_null());
  EXPECT_EQ(v[1], Value(true));
  EXPECT_EQ(v[2], Value(1.5));
  EXPECT_EQ(v[3], Value(3));
  EXPECT_TRUE(std::isnan(v[4].as_double()));
}

TEST(ValueTest, MapKeepsPositionOnOverwrite) {
  Map m{{"a", 1}, {"b", 2}};
  m.set("a", 3);
  EXPECT_EQ(m.entries().front().first, "a");
  EXPECT_EQ(m.at("a"), Value(3));
  EXPECT_THROW(m.at("zz"), KeyError);
}

TEST(ValueTest, CodePointLengthsAndCuts) {
  EXPECT_EQ(utf8_length("h\xc3\xa4llo"), 5u);
  EXPECT_EQ(utf8_prefix("h\xc3\xa4llo", 2), "h\xc3\xa4");
  EXPECT_EQ(utf8_substr("h\xc3\xa4llo", 1, 2), "\xc3\xa4l");
  EXPECT_EQ(Value("\xf0\x9f\x98\x80").size(), 1u);
}

TEST(ValueTest, DateTimesCopyAndMoveAsValues) {
  DateTime t;
  t.year = 2024;
  t.microsecond = 5;
  t.utc_offset = 3600;
  Value a(t);
  Value b = a;  // a deep copy
  Value c;
  c = b;
  Value d = std::move(b);
  EXPECT_EQ(a.as_datetime(), t);
  EXPECT_EQ(c.as_datetime(), t);
  EXPECT_EQ(d.as_datetime(), t);
  c = Value("text");
  EXPECT_EQ(a.as_datetime(), t);
  EXPECT_EQ(d, a);
  // Entries of maps stay small: a text and the kind.
  EXPECT_LE(sizeof(Value), 40u);
}

}  // namespace
}  // namespace zorv
