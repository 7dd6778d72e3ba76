#include "bootapp/pelkin/pelkin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"
#include "foundation/test_support/temp_tree.h"
#include "foundation/text/text_file.h"

namespace zorv::bootapp::pelkin {
namespace {

using namespace std::string_view_literals;

TEST(PelkinEscapeTest, DecodesAsTheScriptingLanguageDoes) {
  struct Case {
    std::string_view raw;
    std::optional<std::string_view> want;
    std::string_view error;
  };
  const Case cases[] = {
      {R"(\101\60)", "A0", ""},
      {R"(C:\new\user)", "C:\new\\user", ""},
      {R"(a\q)", "a\\q", ""},
      {R"(\'\"\a\b\f\t\v)", "'\"\a\b\f\t\v", ""},
      {R"(\xc3\xa9)", "é", ""},
      {R"(a\\b)", "a\\b", ""},
      {"a\\\nb", "ab", ""},
      {R"(\x41\x4)", std::nullopt, "invalid \\x escape at position 4"},
      {R"(\x4g)", std::nullopt, "invalid \\x escape at position 0"},
      {"abc\\", std::nullopt, "Trailing \\ in string"},
      {R"(\777)", std::nullopt,
       "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string error;
    auto got = escape_decode(c.raw, &error);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << error;
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.has_value());
      EXPECT_EQ(error, c.error);
    }
  }
}

// Random values against the scripting language's own codecs.escape_decode
// followed by a strict UTF-8 decode.
TEST(PelkinEscapeTest, AgreesWithTheScriptingLanguageOnRandomValues) {
  std::mt19937 random(27);
  const std::string alphabet = "\\\\\\x0179afgnrtvq'\"\n\xC3\xA9\xFF ";
  std::vector<std::string> values;
  for (int i = 0; i < 2000; ++i) {
    std::string v;
    for (int n = random() % 8; n >= 0; --n) v += alphabet[random() % alphabet.size()];
    values.push_back(v);
  }
  const std::string script = std::string(test_support::kPythonParts) + R"PY(
import codecs
out = []
for v in parts(open(sys.argv[1], "rb").read()):
    try:
        out.append(b"=" + codecs.escape_decode(v)[0].decode("utf-8").encode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        out.append(b"!")
sys.stdout.buffer.write(join(out))
)PY";
  auto want =
      test_support::split_parts(test_support::run_python(script, test_support::join_parts(values)));
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(values[i]));
    auto got = escape_decode(values[i]);
    EXPECT_EQ(got ? "=" + *got : "!", want[i]);
  }
}

Params params(std::initializer_list<std::pair<std::string, std::string>> items) {
  Params p;
  for (const auto& [k, v] : items) p.set(k, v);
  return p;
}

TEST(PelkinPatchTest, FillsPlaceholdersLineByLine) {
  const Params p = params({{"a", "1"},
                           {"hostname", "pc1"},
                           {"outer", "<{{a}}>"},
                           {"self", "x{{self}}"},
                           {"PCKEY", "k"}});
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"{{ hostname }} {{hostname}}", "pc1 pc1\n"},
      {"#@hostname*## and #@a#", "pc1 and 1\n"},
      {"{{a}} {{b}}", "{{a}} {{b}}\n"},            // the right one stops the new syntax
      {"{{b}} {{a}} #@a##", "{{b}} 1 1\n"},        // left undefined stays, old syntax still runs
      {"v={{outer}}", "v=<1>\n"},                  // values are expanded further
      {"abc   \t", "abc\n"},                       // trailing blanks go, final line end added
      {"a\r\nb  \r\nc", "a\r\nb\r\nc\n"},          // CR LF kept, lone end LF
      {"a\rb\n", "a\nb\n"},                        // lone CR becomes LF
      {"{{pckey}} {{ PCKEY }}", "{{pckey}} k\n"},  // keys compare exactly
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(patch_text(c.in, p, "f"), c.want);
  }
  // A value that leads back to its own placeholder is expanded a bounded
  // number of times, then the line is kept as it stands.
  std::string looped = patch_text("{{self}}", p, "f");
  EXPECT_EQ(looped, std::string(kMaxReplacementsPerLine, 'x') + "{{self}}\n");
}

// Values that grow the line with every round: each search once cost time in
// proportion to the line's length squared, and the replacement bound alone
// let a line grow to a thousand times its values. Now the line stops at the
// file's work allowance, with its text as it stands and the placeholder left.
TEST(PelkinPatchTest, BoundsTheWorkOfValuesThatGrowTheLine) {
  const std::string big(20000, 'x');
  struct Case {
    std::string_view name;
    Params params;
    std::string text;
    std::string_view left;  // the placeholder the line keeps
  };
  const Case cases[] = {
      {"old syntax holding its own placeholder",
       params({{"k", "#@k*##@#@#@#@#@#@#@#@#@#@#@#@#@#@#@#@#@#@#@#@"}}), "#@k*#", "#@k*#"},
      {"new syntax on a long line", params({{"a", "{{a}}"}}),
       "{{a}}" + std::string(5000, '{') + std::string(5000, '#'), "{{a}}"},
      {"new syntax growing by a large value", params({{"a", "{{a}}" + big}}), "{{a}}", "{{a}}"},
      {"old syntax growing by a large value", params({{"b", "#@b#" + big}}), "#@b#", "#@b#"},
      {"values growing each other", params({{"a", "{{b}}{{b}}"}, {"b", "{{a}}{{a}}"}}), "{{a}}",
       "{{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = patch_text(c.text, c.params, "f");
    EXPECT_LE(out.size(), kPatchWorkBase);
    EXPECT_NE(out.find(c.left), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
  }
}

// The bound leaves ordinary files alone: a long line full of placeholders
// is patched whole, however many lines the file has.
TEST(PelkinPatchTest, PatchesLongLinesOfManyPlaceholdersWhole) {
  const Params p = params({{"a", std::string(100, 'v')}, {"h", "pc1"}});
  std::string line, want;
  for (int i = 0; i < 100; ++i) {
    line += "<x>{{ a }}</x><y>#@h*##</y>";
    want += "<x>" + std::string(100, 'v') + "</x><y>pc1</y>";
  }
  std::string text, patched;
  for (int i = 0; i < 20; ++i) {
    text += line + "\r\n";
    patched += want + "\r\n";
  }
  EXPECT_EQ(patch_text(text, p, "f"), patched);
}

TEST(PelkinEncodingTest, ReadsInTheOrderOfTheFileKind) {
  struct Case {
    std::string_view data;
    std::string_view name;
    std::string_view encoding;
  };
  const Case cases[] = {
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "a.txt", "cp1250"},             // UTF-8 that code page 1250 also reads
      {"\xD1\x88", "a.txt", "utf-8"},  // 0x88 is unused in code page 1250
      {"\xD1\x88", "a.xml", "utf-8"},
      {"Gr\xC3\xBC", "a.xml", "utf-8"},
      {"\xFF\xFE"
       "a\0\n\0"sv,
       "a.txt", "utf-16"},
      {"\xFF\xFE"
       "a\0\n\0"sv,
       "a.xml", "utf-16"},
      {"a\0\n\0"sv, "a.txt", "cp1250"},            // no byte-order mark: the code page
      {"\x81\xD1\x81", "a.xml", "utf-8-replace"},  // odd length: no UTF-16 either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_file_text(c.data, c.name).encoding, c.encoding);
  }
}

TEST(PelkinFileTest, AFailedEncodeLeavesTheFileIntact) {
  test_support::TempTree dir;
  const std::string path = dir.path("answer.txt");
  const std::string original =
      "Name: {{ name }}\r\n\xE8"
      "esky\r\n";  // code page 1250
  { std::ofstream(path, std::ios::binary) << original; }
  ::chmod(path.c_str(), 0640);
  EXPECT_THROW(patch_file(path, params({{"name", "日本"}})), ValueError);
  EXPECT_EQ(internal::read_file(path), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()),
                          std::filesystem::directory_iterator()),
            1);

  patch_file(path, params({{"name", "Žofie"}}));
  EXPECT_EQ(internal::read_file(path),
            "Name: \x8E"
            "ofie\r\n\xE8"
            "esky\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace zorv::bootapp::pelkin
