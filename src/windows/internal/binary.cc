#include "windows/internal/binary.h"

#include <fmt/format.h>

#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::windows::internal {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

void append_unit(std::string& out, uint16_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string utf16le_to_utf8(std::string_view units) {
  std::string out;
  out.reserve(units.size() / 2);
  const size_t n = units.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = read_u16(units, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t low = read_u16(units, 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}

std::string utf8_to_utf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = s[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, len = 4;
    } else {
      throw ValueError("Invalid UTF-8 text");
    }
    if (i + len > text.size()) throw ValueError("Invalid UTF-8 text");
    for (size_t j = 1; j < len; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) throw ValueError("Invalid UTF-8 text");
      cp = cp << 6 | (s[i + j] & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      append_unit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      append_unit(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

size_t find_utf16_nul(std::string_view data, size_t from) {
  for (size_t i = from; i + 1 < data.size(); i += 2)
    if (data[i] == 0 && data[i + 1] == 0) return i;
  return std::string_view::npos;
}

std::string guid_from_windows_bytes(std::string_view b) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     read_u32(b, 0), read_u16(b, 4), read_u16(b, 6), byte(8), byte(9), byte(10),
                     byte(11), byte(12), byte(13), byte(14), byte(15));
}

std::string guid_to_windows_bytes(std::string_view text) {
  Uuid uuid = forceUUID(Value(text));
  const auto& u = uuid.bytes;
  std::string out(16, '\0');
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(u[order[i]]);
  return out;
}

std::string canonical_guid(std::string_view text) { return forceUUID(Value(text)).str(); }

std::string random_guid() {
  std::string bytes = common::secure_random_bytes(16);
  Uuid uuid;
  for (int i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<uint8_t>(bytes[i]);
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid.str();
}

}  // namespace zorv::windows::internal
