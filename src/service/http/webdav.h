// WebDAV listing records and the multistatus parser.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/percent.h"

namespace zorv::service {

struct DAVFileInfo {
  std::string path;           // percent-decoded, without a trailing "/"
  std::string type = "file";  // "file" or "dir"
  int64_t size = 0;
  std::string name() const;
  std::string relative_path(std::string_view start) const;
  bool operator==(const DAVFileInfo&) const = default;
};

// One child of a multistatus document, read by position as the listing
// readers do: the href first, the propstat second.
struct DavResponse {
  struct Property {
    std::string name;  // the local name for the "DAV:" namespace, else "{ns} name"
    std::string text;
    bool collection = false;  // has a "DAV:" collection child
  };
  bool is_response = false;                  // the element is the "DAV:" response
  std::optional<std::string> href;           // the first child's raw text, when it is the href
  bool has_propstat = false;                 // the second child is the "DAV:" propstat
  std::vector<std::vector<Property>> props;  // each "DAV:" prop of that propstat
};

// Reads a multistatus document; external entities are never loaded. With
// `refuse_document_types` a document type declaration (and with it every
// entity) is refused. ValueError with the parser's text for malformed XML or
// a refused declaration.
std::vector<DavResponse> parse_dav_multistatus(std::string_view dav_xml,
                                               bool refuse_document_types = true);

// Parses a 207 multistatus document. ValueError "No valid davxml given" for a
// wrong shape; a non-numeric content length is a ValueError; malformed XML a
// ValueError with the parser's text.
std::vector<DAVFileInfo> get_file_infos_from_dav_xml(std::string_view dav_xml);

// Progress: (bytes done, total bytes).
using ProgressCallback = std::function<void(int64_t done, int64_t total)>;

// Percent-decoding of listed paths and the encoding used for paths sent back.
using zorv::percent_decode;
inline std::string percent_encode_path(std::string_view path) { return percent_encode(path, "/"); }

}  // namespace zorv::service
