// ChangelogFile: change logs in the Debian layout (release line, change
// lines, " -- maintainer <e-mail>  date" trailer), read into entries and
// written back. Not safe for concurrent use.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "formats/text_file.h"

namespace zorv::formats {

struct ChangelogEntry {
  std::string package;  // forceProductId
  std::string version;
  std::string release;
  std::string urgency;
  std::vector<std::string> changelog;
  std::string maintainerName;
  std::string maintainerEmail;  // forceEmailAddress
  std::tm date{};               // broken-down local time
};

class ChangelogFile : public TextFile {
 public:
  explicit ChangelogFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout);

  // The entries of the given lines (or the file). ValueError "Parse error in
  // line <n>: <reason>" (lines counted from 0); validation errors of the last
  // entry as they are.
  const std::vector<ChangelogEntry>& parse(const std::vector<std::string>& lines = {});
  // Writes the entries; ValueError "No entries to write" without any.
  void generate();

  const std::vector<ChangelogEntry>& getEntries();
  // Each entry is validated as by addEntry.
  void setEntries(const std::vector<Map>& entries);
  // Validates and appends: KeyError "Missing key '<key>' in entry <entry>"
  // for each of the eight keys, then the coercions.
  void addEntry(const Map& entry);
  void addEntry(ChangelogEntry entry);
  // The same with the entry's time given as broken-down fields (its "date"
  // key must still be present).
  void addEntry(const Map& entry, const std::tm& date);

  // "Sat, 20 Jan 2024 10:27:07 +0000": the fields of `date` with English
  // names and the fixed label "+0000" (stored files carry it).
  static std::string format_date(const std::tm& date);
  // The date of a trailer ("%a, %d %b %Y %H:%M:%S", English names) after
  // its numeric zone is cut; ValueError when it does not match.
  static std::tm parse_date(std::string_view text);

 protected:
  void parse_for_getter() override { parse(); }

 private:
  std::vector<ChangelogEntry> entries_;
};

}  // namespace zorv::formats
