#include "depot/zsync_file.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "depot/local_file.h"
#include "depot/path_text.h"
#include "depot/zsync.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::depot {

namespace {}  // namespace

void ZsyncFile::parse() {
  logging::get_logger("zorv.general").debug("Parsing zsync file {}", getFilename());
  std::string content = read_local_file(getFilename());
  std::size_t pos = 0;
  header_ = parse_zsync_header(content, pos);
  data_ = content.substr(pos);
  parsed_ = true;
}

void ZsyncFile::generate(const std::optional<std::string>& dataFile) {
  if (dataFile) {
    create_zsync_file(*dataFile, getFilename(), true);
    parse();
  }
  std::string out;
  for (const auto& [key, value] : header_)
    if (lower_ascii(key) != "mtime") out += key + ": " + value + "\n";
  out += "\n";
  out += data_;
  LocalFile file(getFilename(), LocalFile::Mode::Truncate);
  file.write(out);
}

}  // namespace zorv::depot
