#include "formats/ini_file.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

TEST(IniFileTest, GenerateOrdersSectionsAndOptions) {
  TempTree tree;
  IniFile f(tree.path("x.ini"));
  f.setSectionSequence({"c"});
  Value doc = Value::map({{"b", Value::map({{"y", "2"}, {"x", "1"}})},
                          {"a", Value::map({{"k", "v"}})},
                          {"c", Value::map({{"z", "3"}})}});
  f.generate(doc);
  EXPECT_EQ(tree.read("x.ini"), "[c]\nz = 3\n\n[a]\nk = v\n\n[b]\nx = 1\ny = 2\n\n");
  try {
    f.generate(Value());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Got no data to write");
  }
}

TEST(IniFileTest, CommentsTravelToTheNextOptionAndBack) {
  TempTree tree;
  std::string path = tree.write("c.ini",
                                "; top\n"
                                "[Main]\n"
                                "A = 1 ; after a\n"
                                "# before b\n"
                                "b: 2\n");
  IniFile f(path);
  auto [doc, comments] = f.parse_with_comments();
  EXPECT_EQ(Value(doc).repr(), "{'main': {'a': '1', 'b': '2'}}");
  // The section's comments sit under the name the document has.
  EXPECT_EQ(Value(comments).repr(),
            "{'main': {'[]': ['; top'], 'b': ['; after a', '# before b']}}");
  f.generate(Value(doc), comments);
  EXPECT_EQ(tree.read("c.ini"), "; top\n[main]\na = 1\n; after a\n# before b\nb = 2\n");
}

TEST(IniFileTest, ReaderErrorsAndInterpolation) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {{"k = v"},
       "Failed to parse ini file '/x': File contains no section headers.\nfile: '<string>', line: "
       "1\n'k = v\\r\\n'"},
      {{"[a]", "[a]"},
       "Failed to parse ini file '/x': While reading from '<string>' [line  2]: section 'a' "
       "already exists"},
      {{"[a]", "k=1", "K=2"},
       "Failed to parse ini file '/x': While reading from '<string>' [line  3]: option 'k' in "
       "section 'a' already exists"},
      {{"[a]", "novalue"},
       "Failed to parse ini file '/x': Source contains parsing errors: '<string>'\n\t[line  2]: "
       "'novalue\\r\\n'"},
  };
  for (const auto& c : cases) {
    IniFile f("/x", 2000, false);
    try {
      f.parse(c.lines);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  IniFile expand("/x", 2000, true, false);
  EXPECT_EQ(Value(expand.parse({"[s]", "base = /opt", "path = %(base)s/bin", "pct = 50%%"})).repr(),
            "{'s': {'base': '/opt', 'path': '/opt/bin', 'pct': '50%'}}");
  IniFile literal("/x");
  EXPECT_EQ(Value(literal.parse({"[S]", "path = %(base)s"})).repr(), "{'s': {'path': '%(base)s'}}");
}

TEST(IniFileTest, KeepOrderingFollowsTheFile) {
  TempTree tree;
  std::string path = tree.write("k.ini", "[z]\nb = 1\na = 2\n[y]\nq = 1\n");
  IniFile f(path);
  f.setKeepOrdering(true);
  f.generate(Value::map({{"a", Value::map({{"x", "1"}})},
                         {"y", Value::map({{"q", "9"}})},
                         {"z", Value::map({{"a", "1"}, {"b", "2"}, {"c", "3"}})}}));
  EXPECT_EQ(tree.read("k.ini"), "[z]\nb = 2\na = 1\nc = 3\n\n[y]\nq = 9\n\n[a]\nx = 1\n\n");
}

}  // namespace
}  // namespace zorv::formats
