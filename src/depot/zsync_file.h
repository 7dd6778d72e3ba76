// A zsync control file as a file of the text-file family: generated for a
// package file and rewritten without its modification-time header, so that
// building the same package twice gives the same control file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/file.h"

namespace zorv::depot {

class ZsyncFile : public formats::LockableFile {
 public:
  explicit ZsyncFile(const Value& filename, int64_t lockFailTimeout = kDefaultLockFailTimeout)
      : LockableFile(filename, lockFailTimeout) {}

  // Reads the header lines up to the first empty line and keeps the rest as
  // bytes. Throws ValueError for a header line without ":".
  void parse();
  // With a data file, first writes its control file here and parses it; then
  // rewrites the file without any "mtime" header.
  void generate(const std::optional<std::string>& dataFile = std::nullopt);

  // Header keys and values in file order.
  const std::vector<std::pair<std::string, std::string>>& header() const { return header_; }
  const std::string& data() const { return data_; }
  bool parsed() const { return parsed_; }

 private:
  std::vector<std::pair<std::string, std::string>> header_;
  std::string data_;
  bool parsed_ = false;
};

}  // namespace zorv::depot
