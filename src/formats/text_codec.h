// Text encodings of the text-file family: decoding file bytes into UTF-8 text
// (strictly or with U+FFFD replacement), encoding UTF-8 text back, and the
// reading chain of the family (UTF-8, UTF-16 with a byte-order mark,
// ISO-8859-1). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorv::formats {

// How undecodable or unencodable input is handled: "strict" throws
// ValueError, "replace" substitutes (U+FFFD when decoding, "?" when
// encoding), "ignore" drops it.
enum class CodecErrors { kStrict, kReplace, kIgnore };
// Throws LookupError "unknown error handler name '<name>'".
CodecErrors codec_errors_from_name(std::string_view name);

// Encodings known by name (case and "-"/"_" insensitive): utf-8, utf-8-sig,
// utf-16 (byte-order mark read and written), utf-16-le, utf-16-be,
// iso-8859-1 (latin-1) and ascii. Throws LookupError
// "unknown encoding: <name>" for others.
std::string decode_text(std::string_view data, std::string_view encoding, CodecErrors errors);
std::string encode_text(std::string_view text, std::string_view encoding, CodecErrors errors);
// Throws LookupError for unknown names.
void check_encoding(std::string_view encoding);

// The family's reading chain: strict UTF-8 (a UTF-8 byte-order mark stays in
// the text), else UTF-16 when the data starts with a UTF-16 byte-order mark
// (removed), else ISO-8859-1, which takes any bytes.
std::string decode_with_fallback(std::string data);

// Length of the line boundary starting at `text[i]` (LF, CR LF, CR, VT, FF,
// FS, GS, RS, NEL, LS, PS in UTF-8), or 0.
size_t line_boundary_at(std::string_view text, size_t i);

}  // namespace zorv::formats
