// MD4 (RFC 1320), the block checksum of zsync control files. OpenSSL keeps it
// only in its legacy provider, which is not loaded by default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv::depot {

class Md4 {
 public:
  Md4();
  void update(std::string_view data);
  std::array<unsigned char, 16> finish();

  static std::array<unsigned char, 16> digest(std::string_view data) {
    Md4 md4;
    md4.update(data);
    return md4.finish();
  }

 private:
  void block(const unsigned char* p);
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;
  unsigned char buffer_[64];
  std::size_t used_ = 0;
};

}  // namespace zorv::depot
