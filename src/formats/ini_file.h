// IniFile: INI files read into a document (section -> option -> text) with
// the rules of the scripting language's configparser (options lower-cased,
// "=" or ":" after the name, duplicates refused), optionally with their
// comments, and written back sorted with chosen sections and options first.
// Not safe for concurrent use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "formats/config_file.h"

namespace zorv::formats {

// The INI reader: `lines` are content lines (no comments, no continuation
// lines). Section names are kept as written, option names lower-cased,
// values trimmed. With `raw` false, "%(name)s" references are expanded and
// "%%" becomes "%". Throws ValueError worded as configparser's errors.
Map read_ini(const std::vector<std::string>& lines, bool raw = true);

class IniFile : public ConfigFile {
 public:
  explicit IniFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout,
                   bool ignoreCase = true, bool raw = true);

  void setSectionSequence(std::vector<std::string> sections) {
    section_sequence_ = std::move(sections);
  }
  void setKeepOrdering(bool keep) { keep_ordering_ = keep; }
  bool ignoreCase() const { return ignore_case_; }
  bool raw() const { return raw_; }

  // The document; RuntimeError "Failed to parse ini file '<name>': <err>" for
  // reader errors.
  Map parse(const std::vector<std::string>& lines = {});
  // The document and the comment map: section -> {"[]": lines before the
  // header, option: lines before the option}.
  std::pair<Map, Map> parse_with_comments(const std::vector<std::string>& lines = {});
  // Writes `document` (a map of maps; ValueError "Got no data to write" for
  // null) with the comments of `comments` (none when empty).
  void generate(const Value& document, const Map& comments = {});

  // The document last parsed or given (null at start).
  const Value& document() const { return document_; }

 protected:
  void parse_for_getter() override { parse(); }

 private:
  std::pair<Map, Map> parse_lines(const std::vector<std::string>& lines, bool with_comments);

  bool ignore_case_;
  bool raw_;
  Value document_;
  std::vector<std::string> section_sequence_;
  bool keep_ordering_ = false;
};

}  // namespace zorv::formats
