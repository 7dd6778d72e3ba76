// WebDAV listing records and the multistatus parser.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::service {

struct DAVFileInfo {
  std::string path;           // percent-decoded, without a trailing "/"
  std::string type = "file";  // "file" or "dir"
  int64_t size = 0;
  std::string name() const;
  std::string relative_path(std::string_view start) const;
  bool operator==(const DAVFileInfo&) const = default;
};

// Parses a 207 multistatus document. ValueError "No valid davxml given" for a
// wrong shape; a non-numeric content length is a ValueError; malformed XML a
// ValueError with the parser's text.
std::vector<DAVFileInfo> get_file_infos_from_dav_xml(std::string_view dav_xml);

// Progress: (bytes done, total bytes).
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

// Percent-decoding (UTF-8) and the encoding used for paths sent back.
std::string percent_decode(std::string_view text);
std::string percent_encode_path(std::string_view path);

}  // namespace zorv::service
