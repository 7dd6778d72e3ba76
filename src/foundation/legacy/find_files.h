// File search of the older general library (`findFilesGenerator`,
// `findFiles`): relative paths below a directory, filtered by include and
// exclude patterns searched in entry names. The listing can come from a
// depot repository instead of the local file system. One generator per
// caller; not shared between threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/pattern.h"

namespace zorv::legacy {

// A regular expression with the script side's re semantics (Python syntax,
// Unicode, "$" also before a final line feed): zorv::Pattern with
// PatternOptions::python.
class Pattern {
 public:
  // Throws ValueError for a pattern that does not compile. `python_flags`
  // takes the script side's re flags: IGNORECASE (2), MULTILINE (8),
  // DOTALL (16), VERBOSE (64).
  explicit Pattern(std::string_view pattern, int python_flags = 0)
      : pattern_(pattern), compiled_(pattern_, PatternOptions::python(python_flags)) {}
  bool search(std::string_view text) const { return compiled_.matches(text); }
  // The groups of a match at the start (group 0 first; an unset group is
  // empty), or nothing.
  std::optional<std::vector<std::string>> match(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  zorv::Pattern compiled_;
};

// The listing operations: the local file system, or a repository's.
class FileLister {
 public:
  virtual ~FileLister() = default;
  virtual std::vector<std::string> listdir(const std::string& path) = 0;
  virtual bool isdir(const std::string& path) = 0;
  virtual bool islink(const std::string& path) = 0;
};

// Lists the local file system in directory order (not sorted). listdir
// throws OSError as Python words it.
std::unique_ptr<FileLister> local_file_lister();

struct FindFilesOptions {
  std::string prefix;
  std::shared_ptr<const Pattern> excludeDir, excludeFile, includeDir, includeFile;
  bool returnDirs = true;
  bool returnLinks = true;
  bool followLinks = false;
  // Null: the local file system.
  std::shared_ptr<FileLister> repository;
};

// Produces the paths lazily, depth first in listing order. With followLinks a
// directory already being walked (same device and inode) is not entered
// again, so a link back into its own tree ends the descent there.
class FindFilesGenerator {
 public:
  FindFilesGenerator(std::string directory, FindFilesOptions options);
  ~FindFilesGenerator();
  // The next path, or nothing at the end. File-system errors propagate.
  std::optional<std::string> next();

 private:
  struct Level;
  void push(const std::string& dir, const std::string& prefix);
  void list(Level& level);
  FindFilesOptions options_;
  std::shared_ptr<FileLister> lister_;
  std::vector<Level> stack_;
  std::set<std::pair<unsigned long, unsigned long>> walking_;
};

std::vector<std::string> findFiles(std::string directory, FindFilesOptions options);

}  // namespace zorv::legacy
