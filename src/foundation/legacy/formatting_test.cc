#include "foundation/legacy/formatting.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::legacy {
namespace {

TEST(FormatFileSizeTest, Table) {
  struct Case {
    double size;
    int base;
    const char* want;
  };
  const Case cases[] = {
      {0, 2, "0B"},
      {1023, 2, "1023B"},
      {1536, 2, "2KiB"},
      {2560, 2, "2KiB"},
      {1048575, 2, "1024KiB"},
      {1073741824, 2, "1GiB"},
      {999999, 10, "1000kB"},
      {1000, 10, "1kB"},
      {5e12, 10, "5TB"},
      {3 * 1099511627776.0, 2, "3TiB"},
      {1536, 16, "2KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatFileSize(c.size, c.base), c.want);
  }
}

TEST(RemoveUnitTest, Table) {
  struct Case {
    Value in, want;
  };
  const Case cases[] = {
      {"3GHz", int64_t{3000000000}},
      {"512 KB", 524288},
      {"64bits", 64},
      {"100ms", 0.1},
      {"2 GiB", 2},
      {"1.5V", 1.5},
      {"abc", "abc"},
      {"7", 7},
      {"2M", 2000000},
      {"5ns", 5e-9},
      {"1.5k", 1500.0},
      {12, 12},
      {"12 345", 12},  // "345" is taken as the unit word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.str());
    Value got = removeUnit(c.in);
    EXPECT_EQ(got.kind(), c.want.kind());
    if (got.is_float())
      EXPECT_DOUBLE_EQ(got.as_double(), c.want.as_double());
    else
      EXPECT_EQ(got, c.want);
  }
  // Two points, and digits of other scripts (which the documented pattern's
  // \d takes): refused within the error family.
  for (const auto& [in, shown] : std::vector<std::pair<std::string, std::string>>{
           {"1..5", "'1..5'"}, {"\u0663GHz", "'\u0663'"}, {"1.\u0662 MB", "'1.\u0662'"}}) {
    SCOPED_TRACE(in);
    try {
      removeUnit(Value(in));
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "could not convert string to float: " + shown);
    }
  }
}

TEST(ObjectToBashTest, NumbersEveryNestedValueOnce) {
  struct Case {
    Value in;
    Map want;
  };
  const Case cases[] = {
      {Value::map({{"a", 1}, {"b", Value::list({1, 2})}}),
       Map{{"RESULT", "(\na=\"1\"\nb=${RESULT1[*]}\n)"}, {"RESULT1", "(\n\"1\"\n\"2\"\n)"}}},
      {Value::list({1, 2}), Map{{"RESULT", "(\n\"1\"\n\"2\"\n)"}}},
      {Value::list({true, nullptr, "a\"$`\\b"}),
       Map{{"RESULT", "(\n\"True\"\n\"\"\n\"a\\\"\\$\\`\\\\b\"\n)"}}},
      // Two nested arrays never share a variable.
      {Value::map({{"a", Value::list({Value::list({1})})}, {"b", Value::list({2})}}),
       Map{{"RESULT", "(\na=${RESULT1[*]}\nb=${RESULT3[*]}\n)"},
           {"RESULT1", "(\nRESULT2=${RESULT2[*]}\n)"},
           {"RESULT2", "(\n\"1\"\n)"},
           {"RESULT3", "(\n\"2\"\n)"}}},
      // Keys that are not plain words are quoted like values.
      {Value::map({{"$(touch x)", "v"}, {"a b", 1}}),
       Map{{"RESULT", "(\n\"\\$(touch x)\"=\"v\"\n\"a b\"=\"1\"\n)"}}},
      {Value("x"), Map{{"RESULT", "\"x\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.repr());
    EXPECT_EQ(Value(objectToBash(c.in)), Value(c.want));
  }
}

TEST(ObjectToBashTest, BashEvaluatesTheTextsSafely) {
  Value in = Value::map({{"$(echo pwned >&2)", "`echo pwned >&2`"},
                         {"nested", Value::list({"a b", Value::map({{"k", "$HOME"}})})}});
  Map vars = objectToBash(in);
  std::string script = "import subprocess, sys\nscript = ''\n";
  for (const auto& [name, text] : vars)
    script += "script += " + Value(name + "=" + text.as_string() + "\n").repr() + "\n";
  script += R"PY(
script += 'printf "%s|" "${RESULT[@]}"; echo; printf "%s|" "${RESULT1[@]}"; echo; printf "%s|" "${RESULT2[@]}"'
out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True)
sys.stdout.write(out.stdout + "ERR:" + out.stderr)
)PY";
  std::string out = test_support::run_python(script);
  // References to nested arrays expand when evaluated (here before those are
  // set); nothing else expands and no command runs.
  EXPECT_EQ(out, "$(echo pwned >&2)=`echo pwned >&2`|nested=|\na b|RESULT2=|\nk=$HOME|ERR:");
}

TEST(ObjectToBeautifiedTextTest, IndentsByFourAndEscapesNonAscii) {
  EXPECT_EQ(objectToBeautifiedText(Value::map({{"b", Value::list({1, "ä"})}, {"a", nullptr}})),
            "{\n    \"b\": [\n        1,\n        \"\\u00e4\"\n    ],\n    \"a\": null\n}");
  EXPECT_EQ(objectToBeautifiedText(Value::list({})), "[]");
}

TEST(ObjectToHtmlTest, RendersNestedValues) {
  EXPECT_EQ(objectToHtml(Value::map({{"a", Value::list({1, true, nullptr})}, {"b", "x<y"}})),
            "{<div style=\"padding-left: 3em;\"><font class=\"json_key\">\"a\"</font>: "
            "[<div style=\"padding-left: 3em;\">1,<br />\ntrue,<br />\nnull</div>],<br />\n"
            "<font class=\"json_key\">\"b\"</font>: \"x&lt;y\"</div>}");
  EXPECT_EQ(objectToHtml(Value::list({})), "[]");
  EXPECT_EQ(objectToHtml(Value::map({})), "{}");
}

TEST(ReplaceSpecialHtmlCharactersTest, ReplacesInOrder) {
  EXPECT_EQ(replaceSpecialHTMLCharacters("a<b>\t\"x\"\r\n"),
            "a&lt;b&gt;&nbsp;&nbsp;&nbsp;&quot;x&quot;<br />\n");
  EXPECT_EQ(replaceSpecialHTMLCharacters("&'"), "&amp;&apos;");
  EXPECT_EQ(replaceSpecialHTMLCharacters(Value(1.5)), "1.5");
}

TEST(TruncateLogDataTest, CutsAtALineStart) {
  struct Case {
    std::string data;
    int64_t max;
    std::string want;
  };
  const Case cases[] = {
      {"aaa\nbbb", 5, "bbb"},           {"aaa\nbbb", 7, "aaa\nbbb"}, {"aaaa", 2, "aa"},
      {"äää\nööö", 5, "ööö"},           {"aaa\n  bbb\nc", 6, "c"},   {"abc", -1, ""},
      {"line1\nline2\n", 8, "line2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(truncateLogData(c.data, c.max), c.want);
  }
}

}  // namespace
}  // namespace zorv::legacy
