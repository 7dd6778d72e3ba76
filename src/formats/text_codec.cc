#include "formats/text_codec.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"

namespace zorv::formats {

namespace {

enum class Encoding { kUtf8, kUtf8Sig, kUtf16, kUtf16Le, kUtf16Be, kLatin1, kAscii };

Encoding encoding_from_name(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (n == "utf8" || n == "u8" || n == "utf") return Encoding::kUtf8;
  if (n == "utf8sig") return Encoding::kUtf8Sig;
  if (n == "utf16" || n == "u16") return Encoding::kUtf16;
  if (n == "utf16le") return Encoding::kUtf16Le;
  if (n == "utf16be") return Encoding::kUtf16Be;
  if (n == "latin1" || n == "latin" || n == "iso88591" || n == "l1" || n == "8859" ||
      n == "iso8859")
    return Encoding::kLatin1;
  if (n == "ascii" || n == "usascii") return Encoding::kAscii;
  throw LookupError(fmt::format("unknown encoding: {}", name));
}

[[noreturn]] void decode_failure(std::string_view codec, unsigned char byte, size_t pos,
                                 std::string_view reason) {
  throw ValueError(fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}: {}", codec,
                               byte, pos, reason));
}

std::string decode_utf8(std::string_view data, CodecErrors errors) {
  if (errors == CodecErrors::kStrict) {
    check_utf8(data);
    return std::string(data);
  }
  if (errors == CodecErrors::kReplace) return utf8_replace_invalid(data);
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size();) {
    Utf8Step step = utf8_step(data, i);
    if (step.status == Utf8Status::kValid) out.append(data.substr(i, step.length));
    i += step.length;
  }
  return out;
}

std::string decode_utf16(std::string_view data, bool little, CodecErrors errors,
                         std::string_view codec) {
  std::string out;
  out.reserve(data.size());
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(data[i]), b = static_cast<unsigned char>(data[i + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  auto bad = [&](size_t pos, std::string_view reason) {
    if (errors == CodecErrors::kStrict)
      decode_failure(codec, static_cast<unsigned char>(data[pos]), pos, reason);
    if (errors == CodecErrors::kReplace) out += kUtf8Replacement;
  };
  size_t i = 0;
  while (i + 1 < data.size()) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < data.size()) {
        uint32_t v = unit(i + 2);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 4;
          continue;
        }
        bad(i, "illegal UTF-16 surrogate");
      } else {
        bad(i, "unexpected end of data");
        if (errors != CodecErrors::kStrict) {
          i = data.size();
          break;
        }
      }
      i += 2;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      bad(i, "illegal encoding");
      i += 2;
      continue;
    }
    append_utf8(out, u);
    i += 2;
  }
  if (i < data.size()) bad(i, "truncated data");
  return out;
}

std::string encode_utf16(std::string_view text, bool little, bool bom) {
  std::string out;
  auto put = [&](uint32_t u) {
    if (little) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    } else {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    }
  };
  if (bom) put(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    char16_t units[2];
    for (size_t k = 0, n = utf16_units(step.code_point, units); k < n; ++k) put(units[k]);
    i += step.length;
  }
  return out;
}

std::string encode_narrow(std::string_view text, uint32_t limit, CodecErrors errors,
                          std::string_view codec) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    uint32_t cp = step.code_point;
    const size_t len = step.length;
    if (cp > limit) {
      if (errors == CodecErrors::kStrict) {
        throw ValueError(
            fmt::format("'{}' codec can't encode character '\\u{:04x}' in position {}: ordinal not "
                        "in range({})",
                        codec, cp, i, limit + 1));
      }
      if (errors == CodecErrors::kReplace) out += '?';
    } else {
      out += static_cast<char>(cp);
    }
    i += len;
  }
  return out;
}

}  // namespace

CodecErrors codec_errors_from_name(std::string_view name) {
  if (name == "strict") return CodecErrors::kStrict;
  if (name == "replace") return CodecErrors::kReplace;
  if (name == "ignore") return CodecErrors::kIgnore;
  throw LookupError(fmt::format("unknown error handler name '{}'", name));
}

void check_encoding(std::string_view encoding) { (void)encoding_from_name(encoding); }

std::string decode_text(std::string_view data, std::string_view encoding, CodecErrors errors) {
  switch (encoding_from_name(encoding)) {
    case Encoding::kUtf8:
      return decode_utf8(data, errors);
    case Encoding::kUtf8Sig:
      if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
      return decode_utf8(data, errors);
    case Encoding::kUtf16: {
      bool little = true;
      if (data.size() >= 2 && data.substr(0, 2) == "\xFE\xFF") {
        little = false;
        data.remove_prefix(2);
      } else if (data.size() >= 2 && data.substr(0, 2) == "\xFF\xFE") {
        data.remove_prefix(2);
      }
      return decode_utf16(data, little, errors, "utf-16");
    }
    case Encoding::kUtf16Le:
      return decode_utf16(data, true, errors, "utf-16-le");
    case Encoding::kUtf16Be:
      return decode_utf16(data, false, errors, "utf-16-be");
    case Encoding::kLatin1:
      return latin1_to_utf8(data);
    case Encoding::kAscii: {
      std::string out;
      out.reserve(data.size());
      for (size_t i = 0; i < data.size(); ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (errors == CodecErrors::kStrict) {
          decode_failure("ascii", c, i, "ordinal not in range(128)");
        } else if (errors == CodecErrors::kReplace) {
          out += kUtf8Replacement;
        }
      }
      return out;
    }
  }
  return std::string(data);
}

std::string encode_text(std::string_view text, std::string_view encoding, CodecErrors errors) {
  switch (encoding_from_name(encoding)) {
    case Encoding::kUtf8:
      return std::string(text);
    case Encoding::kUtf8Sig:
      return "\xEF\xBB\xBF" + std::string(text);
    case Encoding::kUtf16:
      return encode_utf16(text, true, true);
    case Encoding::kUtf16Le:
      return encode_utf16(text, true, false);
    case Encoding::kUtf16Be:
      return encode_utf16(text, false, false);
    case Encoding::kLatin1:
      return encode_narrow(text, 0xFF, errors, "latin-1");
    case Encoding::kAscii:
      return encode_narrow(text, 0x7F, errors, "ascii");
  }
  return std::string(text);
}

std::string decode_with_fallback(std::string data) {
  if (utf8_find_invalid(data) == std::string::npos) return data;
  if (data.size() >= 2 &&
      (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0)) {
    try {
      return decode_text(data, "utf-16", CodecErrors::kStrict);
    } catch (const ValueError&) {
    }
  }
  return decode_text(data, "iso-8859-1", CodecErrors::kStrict);
}

size_t line_boundary_at(std::string_view text, size_t i) {
  switch (static_cast<unsigned char>(text[i])) {
    case '\n':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case '\r':
      return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    case 0xC2:
      return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      return i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                      static_cast<unsigned char>(text[i + 2]) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

}  // namespace zorv::formats
