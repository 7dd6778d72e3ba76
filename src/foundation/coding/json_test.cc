#include "foundation/coding/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::coding {
namespace {

Value sample() {
  return Value::map({
      {"a", Value::list({1, "ä"})},
      {"b", nullptr},
      {"n", Value::list({0, -1, int64_t{INT64_MAX}, int64_t{INT64_MIN}, 1.0, 1e16, 1e-5, -0.5,
                         123456.789, 1e300, 5e-324})},
      {"t", "quote\" back\\ nl\n tab\t ctl\x01 del\x7f €𝄞 \u2028"},
      {"e", Value::map({})},
      {"l", Value::list({})},
      {"tuple", Value::tuple({true, false})},
  });
}

TEST(JsonEncodeTest, WritesCompactPythonText) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {Value::map({{"a", Value::list({1, "ä"})}, {"b", nullptr}}), R"({"a":[1,"ä"],"b":null})"},
      {Value(1.0), "1.0"},
      {Value(1e16), "1e+16"},
      {Value(1e-5), "1e-05"},
      {Value(0.1), "0.1"},
      {Value(NAN), "null"},
      {Value(-INFINITY), "null"},
      {Value("\x01\x1f"), R"("\u0001\u001f")"},
      {Value(Date{2024, 5, 7}), R"("2024-05-07")"},
      {Value(DateTime{2024, 5, 7, 9, 3, 7, 45, 3600}), R"("2024-05-07T09:03:07.000045+01:00")"},
      {Value(DateTime{2024, 5, 7, 9, 3, 7, 0, std::nullopt}), R"("2024-05-07T09:03:07")"},
      {Value::set({1}), "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json_encode(c.value), c.want);
  }
}

TEST(JsonEncodeTest, IndentsAndEscapesForReaders) {
  JsonOptions o;
  o.indent = 4;
  o.ensure_ascii = true;
  EXPECT_EQ(
      to_json_text(Value::map({{"b", Value::list({1, "é𝄞"})}, {"a", Value::map({})}}), o),
      "{\n    \"b\": [\n        1,\n        \"\\u00e9\\ud834\\udd1e\"\n    ],\n    \"a\": {}\n}");
  JsonOptions sorted;
  sorted.sort_keys = true;
  EXPECT_EQ(to_json_text(Value::map({{"b", 1}, {"a", 2}}), sorted), R"({"a":2,"b":1})");
}

TEST(JsonEncodeTest, EscapesInvalidUtf8AsReplacementCharacters) {
  // One U+FFFD per maximal invalid part, as Python's "replace" decodes them;
  // an overlong "/" or an encoded surrogate is no character of its own.
  JsonOptions o;
  o.ensure_ascii = true;
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"a\xE2\x82", R"("a\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xFF\xC3\xA9", R"("\ufffd\u00e9")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(to_json_text(Value(c.text), o), c.want);
  }
}

TEST(JsonEncodeTest, RefusesValuesWithoutJsonForm) {
  try {
    json_encode(Value::bytes("x"));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Type is not JSON serializable: bytes");
  }
  Value deep = 1;
  for (int i = 0; i < kMaxValueDepth + 2; ++i) deep = Value(std::vector<Value>{deep});
  EXPECT_THROW(json_encode(deep), ValueError);
}

TEST(JsonDecodeTest, ReadsDocuments) {
  Value v = json_decode(R"( {"a": [1, -2, 3.5, "\u00e4\ud834\udd1e", true, null], "b": {}} )");
  EXPECT_EQ(v, Value::map(
                   {{"a", Value::list({1, -2, 3.5, "ä𝄞", true, nullptr})}, {"b", Value::map({})}}));
  EXPECT_TRUE(v.as_map().at("a").as_list()[0].is_int());
  EXPECT_TRUE(json_decode("9223372036854775807").is_int());
  EXPECT_TRUE(json_decode("1.0").is_float());
  EXPECT_TRUE(json_decode("1e2").is_float());
}

TEST(JsonDecodeTest, LeadingValueLeavesTheRestToTheCaller) {
  struct Case {
    std::string text;
    Value value;
    size_t used;
  } cases[] = {
      {" {\"a\": [true, null]}\nconfig = 1", Value::map({{"a", Value::list({true, nullptr})}}), 20},
      {"\n  \"x\" # comment", Value("x"), 6},
      {"12abc", Value(12), 2},
      {"false", Value(false), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t used = 0;
    EXPECT_EQ(json_decode_leading(c.text, &used), c.value);
    EXPECT_EQ(used, c.used);
  }
  size_t used = 0;
  for (const char* bad : {"", "  ", "{'a': 1}", "True", "{\"a\": 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(json_decode_leading(bad, &used), ValueError);
  }
}

TEST(JsonDecodeTest, SizeHintsDoNotKeepLargeBlocks) {
  std::string text = "[[";
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + ",";
  text += "0],{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += "\"z\":0}";
  for (int i = 0; i < 100; ++i) text += ",[1],{\"a\":1}";
  text += "]";
  Value v = json_decode(text);
  ASSERT_EQ(v.as_list().size(), 202u);
  for (size_t i = 2; i < v.as_list().size(); ++i) {
    const Value& item = v.as_list()[i];
    if (item.is_list())
      EXPECT_LE(item.as_list().capacity(), 16u);
    else
      EXPECT_LE(item.as_map().entries().capacity(), 16u);
  }
}

TEST(JsonDecodeTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  EXPECT_EQ(json_encode(json_decode(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  EXPECT_EQ(json_encode(json_decode(R"({"":1,"x":2,"":3})")), R"({"":3,"x":2})");
  // Beyond the linear range the index takes over; same rule.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":99,\"\":1,\"\":2}";
  Value v = json_decode(text);
  EXPECT_EQ(v.as_map().size(), 41u);
  EXPECT_EQ(v.as_map().at(""), Value(2));
  EXPECT_EQ(v.as_map().at("k3"), Value(99));
  EXPECT_EQ(v.as_map().entries()[3].first, "k3");
}

TEST(JsonDecodeTest, RejectsNumbersAndNestingBeyondRange) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"18446744073709551616", "Integer out of range: 18446744073709551616"},
      {"9223372036854775808", "Integer out of range: 9223372036854775808"},
      {"[-9223372036854775809]", "Integer out of range: -9223372036854775809"},
      {std::string(600, '[') + std::string(600, ']'), "Nesting deeper than 512 levels"},
      {"[\"\xff\"]", "Invalid UTF-8 in string starting at: line 1 column 2 (char 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      json_decode(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
  EXPECT_TRUE(json_decode("[NaN]").as_list()[0].is_float());
  EXPECT_EQ(json_decode("[-Infinity, 1e400, 5e-400]"), Value::list({-INFINITY, INFINITY, 0.0}));
  EXPECT_EQ(json_decode(R"("\ud800x")"), Value("\xef\xbf\xbdx"));  // lone surrogate
}

TEST(JsonOracleTest, ErrorsAreWordedAsPythonWordsThem) {
  const std::vector<std::string> bad = {
      "",
      "{\"a\":}",
      "[1,]",
      "[1] x",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "\"abc",
      "\"a\x01\"",
      "[\"\\x\"]",
      "[\"abcdefghijk\x1f\"]",
      "\"abcdefghijklmnopq",
      "\n  [tru]",
      "{\"a\":1,}",
      "-",
      "[\"\\u12\"]",
      "01",
  };
  std::string input;
  for (const auto& b : bad) input += Value(b).repr() + "\n";
  std::string out = test_support::run_python(R"PY(
import ast, json, sys
for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    try:
        json.loads(ast.literal_eval(line))
        print("no error")
    except json.JSONDecodeError as e:
        print(e)
)PY",
                                             input);
  size_t pos = 0;
  for (const auto& b : bad) {
    size_t nl = out.find('\n', pos);
    std::string want = out.substr(pos, nl - pos);
    pos = nl + 1;
    SCOPED_TRACE(Value(b).repr());
    try {
      json_decode(b);
      EXPECT_EQ("no error", want);
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), want);
    }
  }
}

TEST(JsonOracleTest, TextEqualsPythonJsonDumps) {
  std::string ours = json_encode(sample());
  std::string python = test_support::run_python(R"PY(
import json, sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(json.dumps(json.loads(data), separators=(",", ":"), ensure_ascii=False).encode())
)PY",
                                                ours);
  EXPECT_EQ(ours, python);
  // And Python's text reads back into the same value here.
  EXPECT_EQ(json_decode(python), json_decode(ours));

  JsonOptions pretty;
  pretty.indent = 4;
  pretty.ensure_ascii = true;
  std::string ours_pretty = to_json_text(sample(), pretty);
  std::string python_pretty = test_support::run_python(R"PY(
import json, sys
sys.stdout.buffer.write(json.dumps(json.loads(open(sys.argv[1], "rb").read()), indent=4).encode())
)PY",
                                                       ours);
  EXPECT_EQ(ours_pretty, python_pretty);
}

}  // namespace
}  // namespace zorv::coding
