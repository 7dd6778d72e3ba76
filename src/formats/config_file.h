// ConfigFile: a text file whose content lines are its lines without comments
// (whole-line comments dropped, trailing comments cut outside quotes). The
// base of the INI, host-key, ACL and dispatch readers. Not safe for
// concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/text_file.h"

namespace zorv::formats {

class ConfigFile : public TextFile {
 public:
  explicit ConfigFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout,
                      std::vector<std::string> commentChars = {";", "#"}, bool lstrip = true);

  const std::vector<std::string>& commentChars() const { return comment_chars_; }
  bool lstrip() const { return lstrip_; }

  // The content lines of the given lines (or of the file): blank and comment
  // lines dropped, the rest trimmed (at the start too with `lstrip`) and cut
  // at the first comment character standing outside quotes. Neither stores
  // the result nor changes the kept lines beyond reading them.
  std::vector<std::string> parse(const std::vector<std::string>& lines = {});

  // Where `line` is cut for `comment`: the first occurrence with an even
  // number of single and of double quotes before it and no backslash right
  // before it; npos when none.
  static size_t comment_cut(std::string_view line, std::string_view comment);

 protected:
  void parse_for_getter() override { parse(); }
  std::vector<std::string> content_lines(const TextLines& lines) const;

  std::vector<std::string> comment_chars_;
  bool lstrip_;
};

}  // namespace zorv::formats
