#include "foundation/common/message_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/errors.h"
#include "foundation/process/environment.h"
#include "foundation/test_support/python_oracle.h"
#include "foundation/test_support/temp_tree.h"
#include "foundation/text/text_file.h"

namespace zorv {
namespace {

using namespace std::string_literals;

constexpr const char* kHeader =
    "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

// The German catalog: plain, non-ASCII, multi-line, context, plural, fuzzy
// and untranslated entries.
constexpr const char* kGerman =
    "msgid \"Cancel\"\nmsgstr \"Abbrechen\"\n\n"
    "msgid \"Please select\"\nmsgstr \"Bitte auswählen\"\n\n"
    "msgid \"\"\n\"two\\n\"\n\"lines\"\nmsgstr \"zwei\\nZeilen\"\n\n"
    "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
    "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\nmsgstr[1] \"Dateien\"\n\n"
    "#, fuzzy\nmsgid \"Fuzzy\"\nmsgstr \"Unscharf\"\n\n"
    "msgid \"Untranslated\"\nmsgstr \"\"\n\n"
    "msgid \"Only German\"\nmsgstr \"Nur Deutsch\"\n";
constexpr const char* kFrench = "msgid \"Cancel\"\nmsgstr \"Annuler\"\n";

const std::vector<std::string> kMsgids = {
    "Cancel", "Please select", "two\nlines",   "Open",        "file",
    "files",  "Fuzzy",         "Untranslated", "Only German", "Missing"};

class MessageCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compile("de", kGerman, "little");
    compile("fr", kFrench, "big");
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      saved_.emplace_back(name, get_environment_variable(name));
      unset_environment_variable(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        set_environment_variable(name, *value);
      else
        unset_environment_variable(name);
    }
  }
  void compile(const std::string& language, const std::string& body, const std::string& endian) {
    std::string po = tree_.write(language + ".po", std::string(kHeader) + body);
    std::string dir = tree_.path("locale/" + language + "/LC_MESSAGES");
    std::filesystem::create_directories(dir);
    std::string command = "msgfmt --endianness=" + endian + " -o " + dir + "/test.mo " + po;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // What this reader translates under the current environment.
  std::vector<std::string> ours() {
    MessageCatalog catalog;
    try {
      catalog = load_message_catalog(tree_.path("locale"), "test", catalog_languages());
    } catch (const OSError&) {
    }
    std::vector<std::string> out;
    for (const auto& id : kMsgids) out.push_back(catalog.gettext(id));
    return out;
  }
  // What Python's gettext translates under `env`.
  std::vector<std::string> python(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> input = {tree_.path("locale")};
    for (const auto& [k, v] : env) input.push_back(k + "=" + v);
    std::string script = R"PY(
import gettext, os, sys
data = open(sys.argv[1], 'rb').read()
head, body = data.split(b'\n', 1)
parts, pos = [], 0
for n in head.split(b','):
    parts.append(body[pos:pos + int(n)].decode()); pos += int(n)
for name in ('LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'LANG'):
    os.environ.pop(name, None)
for setting in parts[1:-1]:
    k, v = setting.split('=', 1); os.environ[k] = v
t = gettext.translation('test', parts[0], fallback=True)
ids = parts[-1].split('\0')
sys.stdout.buffer.write(test_support_join([t.gettext(i).encode() for i in ids]))
)PY";
    script =
        "def test_support_join(ps):\n    return (','.join(str(len(p)) for p in ps)).encode()"
        " + b'\\n' + b''.join(ps)\n" +
        script;
    std::string ids;
    for (size_t i = 0; i < kMsgids.size(); ++i) ids += (i ? "\0"s : ""s) + kMsgids[i];
    input.push_back(ids);
    return test_support::split_parts(
        test_support::run_python(script, test_support::join_parts(input)));
  }

  test_support::TempTree tree_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(MessageCatalogTest, TranslatesAsPythonsGettext) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> settings = {
      {},
      {{"LANGUAGE", "de"}},
      {{"LANG", "de_DE.UTF-8"}},
      {{"LC_ALL", "de_AT@euro"}},
      {{"LC_MESSAGES", "fr_FR"}, {"LANG", "de"}},
      {{"LANGUAGE", "fr:de"}},
      {{"LANGUAGE", "C:de"}},
      {{"LANGUAGE", ""}, {"LANG", "de"}},
      {{"LANGUAGE", "es"}},
  };
  for (const auto& env : settings) {
    std::string trace;
    for (const auto& [k, v] : env) {
      trace += k + "=" + v + " ";
      set_environment_variable(k, v);
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(ours(), python(env));
    for (const auto& [k, v] : env) unset_environment_variable(k);
  }
  set_environment_variable("LANGUAGE", "fr:de");
  auto got = ours();
  EXPECT_EQ(got[0], "Annuler");
  EXPECT_EQ(got[8], "Nur Deutsch");
  EXPECT_EQ(got[1], "Bitte auswählen");
}

TEST_F(MessageCatalogTest, ExpandsLanguagesMostSpecificFirst) {
  EXPECT_EQ(expand_languages({"de_DE.UTF-8@euro"}),
            (std::vector<std::string>{"de_DE.UTF-8@euro", "de_DE@euro", "de.UTF-8@euro", "de@euro",
                                      "de_DE.UTF-8", "de_DE", "de.UTF-8", "de"}));
  EXPECT_EQ(expand_languages({"fr", "C", "de"}), std::vector<std::string>{"fr"});
  EXPECT_EQ(expand_languages({"de_DE", "de"}), (std::vector<std::string>{"de_DE", "de"}));
}

TEST_F(MessageCatalogTest, RefusesWhatIsNoCatalog) {
  std::string good = internal::read_file(tree_.path("locale/de/LC_MESSAGES/test.mo"));
  struct Case {
    std::string name;
    std::string data;
  };
  const Case cases[] = {
      {"empty", ""},
      {"bad magic", std::string(28, 'x')},
      {"cut inside the tables", good.substr(0, 40)},
      {"cut inside the texts", good.substr(0, good.size() - 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(MessageCatalog::from_bytes(c.data), ValueError);
  }
  try {
    load_message_catalog(tree_.path("locale"), "nothing", {"de"});
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_STREQ(e.what(), "[Errno 2] No translation file found for domain: 'nothing'");
  }
}

}  // namespace
}  // namespace zorv
