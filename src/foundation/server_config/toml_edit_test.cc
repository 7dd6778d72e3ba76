#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/server_config/zorv_config.h"

namespace zorv {
namespace {

TEST(LegacyConversionTest, ConvertsOlderLinesAndLeavesTomlAlone) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"[groups]\nadmingroup = MyAdmins\n", "[groups]\nadmingroup = \"MyAdmins\"\n"},
      {"use_pigz = True\n", "use_pigz = true\n"},
      {"use_pigz=FALSE", "use_pigz=false"},
      {"port = 4447\n", "port = \"4447\"\n"},
      {"home = /var/lib/zorv  \n", "home = \"/var/lib/zorv  \"\n"},
      // Lone backslashes of the older form become literal backslashes.
      {"path = C:\\temp\\new\n", "path = \"C:\\\\temp\\\\new\"\n"},
      // Values already TOML keep their escapes: the upgrade runs at every start.
      {"text = \"a\\tb\\nc\"\n", "text = \"a\\tb\\nc\"\n"},
      {"# admin = x\n\n[host]\n", "# admin = \"x\"\n\n[host]\n"},
      {"list = [\"a\", 1]\nmap = {a = 1}\nlit = 'C:\\x'\n",
       "list = [\"a\", 1]\nmap = {a = 1}\nlit = 'C:\\x'\n"},
      {"odd = [not toml\n", "odd = \"[not toml\"\n"},
      // Mended: quotes inside, a final backslash and an empty value stay one text.
      {"q = say \"hi\"\n", "q = \"say \\\"hi\\\"\"\n"},
      {"t = a\\\n", "t = \"a\\\\\"\n"},
      {"e =\n", "e = \"\"\n"},
      {"[groups]\r\nadmingroup = A\r\n", "[groups]\r\nadmingroup = \"A\"\r\n"},
      // Entries over several lines are TOML already and stay whole, their
      // inner lines included; a dotted key is a key like any other.
      {"list = [\n  \"a\",\n  \"b = c\", # x = y\n]\nname = x\n",
       "list = [\n  \"a\",\n  \"b = c\", # x = y\n]\nname = \"x\"\n"},
      {"text = \"\"\"\nline = one\n\"\"\"\nname = x\n",
       "text = \"\"\"\nline = one\n\"\"\"\nname = \"x\"\n"},
      {"lit = '''\na = b\n'''\n", "lit = '''\na = b\n'''\n"},
      {"host.id = \"\"\nhost . key = k\n", "host.id = \"\"\nhost . key = \"k\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = convert_legacy_config(c.in);
    EXPECT_EQ(out, c.want);
    EXPECT_NO_THROW(internal::parse_toml(out));
  }
}

TEST(SetTomlValueTest, EditsOneLineAndKeepsTheRest) {
  struct Case {
    std::string in, table, key;
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {"# top\n[host]\nid = \"old\"   # the id\nkey = \"k\"\n", "host", "id", Value("new"),
       "# top\n[host]\nid = \"new\"   # the id\nkey = \"k\"\n"},
      {"[host]\nid = \"a\"\n\n[service]\nurl = \"u\"\n", "host", "key", Value("k\"\\"),
       "[host]\nid = \"a\"\nkey = \"k\\\"\\\\\"\n\n[service]\nurl = \"u\"\n"},
      {"[host]\nid = \"a\"", "service", "url", Value("https://x:4447"),
       "[host]\nid = \"a\"\n\n[service]\nurl = \"https://x:4447\"\n"},
      {"", "packages", "use_pigz", Value(false), "[packages]\nuse_pigz = false\n"},
      {"[packages]\nuse_pigz=true\nother = [1, 2]\n", "packages", "use_pigz", Value(false),
       "[packages]\nuse_pigz= false\nother = [1, 2]\n"},
      {"[groups]\n\"admingroup\" = 'x'\n", "groups", "admingroup", Value("y"),
       "[groups]\n\"admingroup\" = \"y\"\n"},
      // Dotted keys: the same key, and new keys join the table the same way.
      {"host.id = \"a\"\n", "host", "id", Value("b"), "host.id = \"b\"\n"},
      {"host.id = \"a\"\n\n[service]\n", "host", "key", Value("k"),
       "host.id = \"a\"\nhost.key = \"k\"\n\n[service]\n"},
      {"[host]\nnet.x = 1\n", "host", "id", Value("i"), "[host]\nnet.x = 1\nid = \"i\"\n"},
      // Lines inside an array or a """ text are no keys; new keys go after the whole entry.
      {"[host]\nlist = [\n  1,\n]\n", "host", "id", Value("i"),
       "[host]\nlist = [\n  1,\n]\nid = \"i\"\n"},
      {"[host]\nnote = \"\"\"\nid = fake\n\"\"\"\n", "host", "id", Value("i"),
       "[host]\nnote = \"\"\"\nid = fake\n\"\"\"\nid = \"i\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out = set_toml_value(c.in, c.table, c.key, c.value);
    EXPECT_EQ(out, c.want);
    Map doc = internal::parse_toml(out);
    EXPECT_EQ(doc.at(c.table).as_map().at(c.key), c.value);
  }
}

TEST(SetTomlValueTest, RefusesWhatItCannotEditAndNamesTheConstruct) {
  struct Case {
    std::string in, error;
  };
  const Case cases[] = {
      {"[host]\nid = [\n  \"a\",\n]\n",
       "Cannot set 'id' in table 'host': its value spans several lines (a multi-line array, "
       "inline table or \"\"\" text)"},
      // Found by fuzzing: a value named like the table.
      {"host= \"\"\n", "Cannot set 'id' in table 'host': the file holds a value there"},
      {"host = {id = \"a\"}\n", "Cannot set 'id' in table 'host': the file holds a value there"},
      {"[[host]]\nid = \"a\"\n",
       "Cannot set 'id' in table 'host': the file holds an array of tables there"},
      {"host.id.i = \"4)\"\n", "Cannot set 'id' in table 'host': the file holds a table there"},
      {"[host.id]\n", "Cannot set 'id' in table 'host': the file holds a table there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      (void)set_toml_value(c.in, "host", "id", Value("x"));
      FAIL() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(TomlReaderTest, MalformedTextNamesThePlace) {
  try {
    (void)internal::parse_toml("[host]\nid = \"unterminated\n");
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_NE(e.message().find("(at line 2, column"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace zorv
