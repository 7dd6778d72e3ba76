// Small helpers for the binary formats of the Windows helpers: little-endian
// integers, UTF-16LE texts and GUIDs in the Windows byte order (first three
// groups little-endian, the last eight bytes as written). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::windows::internal {

inline uint16_t read_u16(std::string_view data, size_t offset) {
  auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(data[offset + i])); };
  return static_cast<uint16_t>(b(0) | b(1) << 8);
}

inline uint32_t read_u32(std::string_view data, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[offset + i]);
  return v;
}

inline uint64_t read_u64(std::string_view data, size_t offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[offset + i]);
  return v;
}

// `width` little-endian bytes of `value`.
inline std::string le_bytes(uint64_t value, int width) {
  std::string out(width, '\0');
  for (int i = 0; i < width; ++i) out[i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// Offset of the first 0x0000 unit at or after `from` (counted in whole units
// from `from`), or npos.
size_t find_utf16_nul(std::string_view data, size_t from);

// 16 bytes in the Windows GUID layout to lower-case 8-4-4-4-12 text.
std::string guid_from_windows_bytes(std::string_view bytes16);
// A GUID text (braces, hyphens and case as forceUUID accepts them) to its 16
// bytes in the Windows layout. Throws ValueError for text that is no GUID.
std::string guid_to_windows_bytes(std::string_view text);
// The canonical lower-case form of a GUID text; ValueError when it is none.
std::string canonical_guid(std::string_view text);
// A new random (version 4) GUID in canonical form.
std::string random_guid();

}  // namespace zorv::windows::internal
