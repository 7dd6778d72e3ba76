#include "windows/internal/binary.h"

#include <fmt/format.h>

#include "foundation/common/time_stamps.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::windows::internal {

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
