#include "formats/changelog_file.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::formats {
namespace {

using test_support::TempTree;

constexpr const char* kLog =
    "foo (1.0-1) stable; urgency=low\n"
    "\n"
    "  * Fix\n"
    "\n"
    "  * More\n"
    "\n"
    " -- A B <A@B.org>  Sat, 20 Jan 2024 10:27:07 -0500\n"
    "\n"
    "foo (0.9) unstable; urgency=high\n"
    "\n"
    "  * Old\n"
    "\n"
    " -- C <c@d.org>  Mon, 01 Jan 2024 00:00:00 +0100\n";

TEST(ChangelogFileTest, ReadsEntriesWithEitherZoneSignAndWritesThemBack) {
  TempTree tree;
  ChangelogFile f(tree.write("changelog", kLog));
  const auto& entries = f.getEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].package, "foo");
  EXPECT_EQ(entries[0].version, "1.0-1");
  EXPECT_EQ(entries[0].release, "stable");
  EXPECT_EQ(entries[0].urgency, "low");
  EXPECT_EQ(entries[0].changelog, (std::vector<std::string>{"  * Fix", "", "  * More", ""}));
  EXPECT_EQ(entries[0].maintainerName, "A B");
  EXPECT_EQ(entries[0].maintainerEmail, "a@b.org");
  EXPECT_EQ(ChangelogFile::format_date(entries[0].date), "Sat, 20 Jan 2024 10:27:07 +0000");
  f.generate();
  EXPECT_EQ(tree.read("changelog"),
            "foo (1.0-1) stable; urgency=low\n\n  * Fix\n\n  * More\n\n"
            " -- A B <a@b.org>  Sat, 20 Jan 2024 10:27:07 +0000\n\n"
            "foo (0.9) unstable; urgency=high\n\n  * Old\n\n"
            " -- C <c@d.org>  Mon, 01 Jan 2024 00:00:00 +0000\n\n");
}

TEST(ChangelogFileTest, ParseErrors) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {{"stray text"}, "Parse error in line 0: text not in release"},
      {{" -- A <a@b.org>  Sat, 20 Jan 2024 10:27:07 +0000"},
       "Parse error in line 0: found trailer out of release"},
      {{"foo (1) x; urgency=low", " -- A <a@b.org> Sat, 20 Jan 2024 10:27:07 +0000"},
       "Parse error in line 1: maintainer must be separated from date using two spaces"},
      {{"foo (1) x; urgency=low", " -- A <a@b.org>  Sat, 20 Jan 2024 10:27:07",
        " -- A <a@b.org>  Sat, 20 Jan 2024 10:27:07"},
       "Parse error in line 2: found trailer out of release"},
      {{"foo (1) x; urgency=low", " -- A <a@b.org>  20 Jan 2024"},
       "Parse error in line 1: time data '20 Jan 2024' does not match format '%a, %d %b %Y "
       "%H:%M:%S'"},
      // Digits of other scripts are digits to a Unicode-aware pattern, but
      // no number of a date.
      {{"foo (1) x; urgency=low", " -- A <a@b.org>  Sat, \u0662 Jan 2024 10:27:07 +0000"},
       "Parse error in line 1: time data 'Sat, \u0662 Jan 2024 10:27:07' does not match format "
       "'%a, %d %b %Y %H:%M:%S'"},
      {{"foo (1) x; urgency=low",
        " -- A <a@b.org>  Sat, 20 Jan \uff12\uff10\uff12\uff14 10:27:07 +0000"},
       "Parse error in line 1: time data 'Sat, 20 Jan \uff12\uff10\uff12\uff14 10:27:07' does not "
       "match format '%a, %d %b %Y %H:%M:%S'"},
      // A no-break space separates nothing in a release line.
      {{"foo\u00a0(1) x; urgency=low"}, "Parse error in line 0: text not in release"},
  };
  for (const auto& c : cases) {
    ChangelogFile f("/nonexistent");
    try {
      f.parse(c.lines);
      ADD_FAILURE() << c.want;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), c.want);
    }
  }
  ChangelogFile empty("/nonexistent");
  EXPECT_THROW(empty.generate(), ValueError);
  try {
    empty.addEntry(Map{{"package", "x"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "Missing key 'version' in entry {'package': 'x'}");
  }
}

}  // namespace
}  // namespace zorv::formats
