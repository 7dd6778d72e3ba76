// Text file decoding: the family's reading chain (UTF-8, UTF-16 with a
// byte-order mark, ISO-8859-1) and each named encoding, strict and with
// replacement, and encoding the decoded text back.
#include <iterator>

#include "formats/text_codec.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  namespace f = zorv::formats;
  static const char* const kEncodings[] = {"utf-8",     "utf-8-sig", "utf-16",     "utf-16-le",
                                           "utf-16-be", "latin-1",   "iso-8859-1", "ascii"};
  const size_t mode = zorv::fuzz::take_mode(input, 2 * std::size(kEncodings) + 1);
  std::string text;
  if (mode == 0) {
    text = f::decode_with_fallback(std::string(input));
    zorv::formats::TextLines lines;
    lines.assign_text(text);
    (void)lines.to_vector();
  } else {
    const char* encoding = kEncodings[(mode - 1) / 2];
    const auto errors = mode % 2 ? f::CodecErrors::kStrict : f::CodecErrors::kReplace;
    text = f::decode_text(input, encoding, errors);
    try {
      (void)f::encode_text(text, encoding, f::CodecErrors::kStrict);
    } catch (const zorv::ValueError&) {
    }
  }
  for (size_t i = 0; i < text.size();) {
    const size_t boundary = f::line_boundary_at(text, i);
    i += boundary ? boundary : 1;
  }
})
