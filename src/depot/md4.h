// MD4 (RFC 1320), the block checksum of zsync control files. OpenSSL keeps it
// in its legacy provider, which is loaded here into a library context of our
// own (the process-wide default context stays as it is). Where the legacy
// provider is missing, a small implementation of our own takes over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zorv::depot {

class Md4 {
 public:
  Md4();
  // Always our own implementation (tests compare the two).
  struct Own {};
  explicit Md4(Own);
  ~Md4();
  Md4(const Md4&) = delete;
  Md4& operator=(const Md4&) = delete;

  void update(std::string_view data);
  std::array<unsigned char, 16> finish();
  // Starts a new digest with the same object (cheaper than a new one).
  void reset();

  static std::array<unsigned char, 16> digest(std::string_view data) {
    Md4 md4;
    md4.update(data);
    return md4.finish();
  }
  // Whether OpenSSL's legacy provider computes the digests.
  static bool uses_openssl();

 private:
  struct Evp;
  std::unique_ptr<Evp> evp_;
  void block(const unsigned char* p);
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;
  unsigned char buffer_[64];
  std::size_t used_ = 0;
};

}  // namespace zorv::depot
