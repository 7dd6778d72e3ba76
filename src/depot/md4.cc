#include "depot/md4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>

namespace zorv::depot {

namespace {

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The legacy provider in a private library context, loaded once; null when
// OpenSSL cannot give MD4.
const EVP_MD* openssl_md4() {
  static const EVP_MD* md = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) return static_cast<EVP_MD*>(nullptr);
    if (!OSSL_PROVIDER_load(ctx, "legacy")) return static_cast<EVP_MD*>(nullptr);
    // Both stay loaded for the life of the process.
    return EVP_MD_fetch(ctx, "MD4", nullptr);
  }();
  return md;
}

}  // namespace

struct Md4::Evp {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Evp() { EVP_MD_CTX_free(ctx); }
};

bool Md4::uses_openssl() { return openssl_md4() != nullptr; }

Md4::Md4() {
  if (const EVP_MD* md = openssl_md4()) {
    evp_ = std::make_unique<Evp>();
    if (evp_->ctx && EVP_DigestInit_ex2(evp_->ctx, md, nullptr) == 1) return;
    evp_.reset();
  }
  reset();
}

Md4::Md4(Own) { reset(); }

Md4::~Md4() = default;

void Md4::reset() {
  if (evp_) {
    EVP_DigestInit_ex2(evp_->ctx, nullptr, nullptr);
    return;
  }
  state_[0] = 0x67452301u, state_[1] = 0xefcdab89u, state_[2] = 0x98badcfeu,
  state_[3] = 0x10325476u;
  length_ = 0;
  used_ = 0;
}

void Md4::block(const unsigned char* p) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = std::uint32_t(p[i * 4]) | std::uint32_t(p[i * 4 + 1]) << 8 |
           std::uint32_t(p[i * 4 + 2]) << 16 | std::uint32_t(p[i * 4 + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  auto f = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (x & z) | (y & z);
  };
  auto h = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
  static constexpr int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t t = rotl(a + f(b, c, d) + x[i], r1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t t = rotl(a + g(b, c, d) + x[k2[i]] + 0x5a827999u, r2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    std::uint32_t t = rotl(a + h(b, c, d) + x[k3[i]] + 0x6ed9eba1u, r3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
}

void Md4::update(std::string_view data) {
  if (evp_) {
    EVP_DigestUpdate(evp_->ctx, data.data(), data.size());
    return;
  }
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  length_ += n;
  if (used_ > 0) {
    std::size_t take = std::min(n, 64 - used_);
    std::memcpy(buffer_ + used_, p, take);
    used_ += take, p += take, n -= take;
    if (used_ < 64) return;
    block(buffer_);
    used_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) block(p);
  std::memcpy(buffer_, p, n);
  used_ = n;
}

std::array<unsigned char, 16> Md4::finish() {
  std::array<unsigned char, 16> out;
  if (evp_) {
    unsigned int len = 0;
    EVP_DigestFinal_ex(evp_->ctx, out.data(), &len);
    return out;
  }
  std::uint64_t bits = length_ * 8;
  unsigned char pad[72] = {0x80};
  std::size_t pad_len = (used_ < 56 ? 56 : 120) - used_;
  update({reinterpret_cast<const char*>(pad), pad_len});
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
  update({reinterpret_cast<const char*>(len), 8});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
  return out;
}

}  // namespace zorv::depot
