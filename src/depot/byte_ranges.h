// Byte ranges of HTTP answers as the depot's downloads read them: the
// Content-Range header of a partial answer, and the bytes of wanted ranges
// taken out of a whole-file answer from a server that ignored Range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv::depot {

// "bytes first-last/total": first and last byte, both inclusive, and the
// file's length when the server knows it ("*" otherwise).
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;
};

// Reads a Content-Range value. ValueError "Invalid Content-Range unit {unit}"
// for a unit other than "bytes", "invalid range '{spec}'" for anything that
// is not two whole numbers first <= last and a total, and "range {spec} ends
// beyond the file's length" when last is not below the total. Every number
// that passes fits, and so does last + 1.
ContentRange parse_content_range(std::string_view value);

// The bytes of `piece`, which starts at file offset `offset`, that lie in the
// file's bytes [first, end); empty when none do.
std::string_view bytes_within(std::string_view piece, std::int64_t offset, std::int64_t first,
                              std::int64_t end);

}  // namespace zorv::depot
