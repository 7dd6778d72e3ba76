// JSON text of values, as the service protocol, the message bus and scripts
// read and write it. The writer is our own so that its bytes match what the
// service side produces: compact by default, non-ASCII written as itself,
// numbers in Python's text form. The reader (json_reader.cc) parses straight
// into Value and reads what Python's json.loads reads. Stateless; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv::coding {

struct JsonOptions {
  // Negative: compact, no blanks between tokens. 0 or more: one item per line,
  // indented by this many blanks per level, ": " between key and value.
  int indent = -1;
  // Write every non-ASCII character as a \u escape (surrogate pairs beyond the
  // basic plane).
  bool ensure_ascii = false;
  // Write map entries sorted by key instead of in map order.
  bool sort_keys = false;
};

// JSON text of `value`. Lists, tuples and sets become arrays; a date becomes
// "YYYY-MM-DD" and a date-time its ISO 8601 text; a model object is written as
// its wire map (see object_hook.h). Not-a-number and infinities become null.
// Throws TypeError for bytes ("Type is not JSON serializable: bytes") and for
// objects when no object serializer is installed, ValueError for nesting
// deeper than kMaxValueDepth.
std::string to_json_text(const Value& value, const JsonOptions& options = {});

// `json_encode`: compact UTF-8 JSON bytes (the same as to_json_text with the
// default options).
std::string json_encode(const Value& value);

// `json_decode`: parses one JSON document. Objects become maps (a repeated key
// keeps its first place and the last value), integers that do not fit in 64
// bits and nesting deeper than kMaxValueDepth fail with ValueError, malformed
// text fails with ValueError worded as Python's json module words it
// ("Expecting value: line 1 column 1 (char 0)"). NaN and Infinity are read
// as floats; a lone surrogate escape becomes U+FFFD.
Value json_decode(std::string_view text);

// One JSON value at the start of `text` (blanks before it skipped), for
// formats that embed JSON in text of their own; `*used` is the offset just
// after the value, and what follows is not looked at. Fails as json_decode.
Value json_decode_leading(std::string_view text, size_t* used);

// The same as json_decode; the name the rest of the tree uses.
inline Value parse_json(std::string_view text) { return json_decode(text); }

}  // namespace zorv::coding
