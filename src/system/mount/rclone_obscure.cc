#include "system/mount/rclone_obscure.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "foundation/errors.h"

namespace zorv::system {

namespace {

// rclone's key for obscured values (its documentation calls the form
// "obscured", not encrypted, for this reason).
constexpr unsigned char kKey[32] = {
    0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b,
    0xd3, 0x90, 0x19, 0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38};
constexpr int kIvSize = 16;

std::string base64url_unpadded(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

std::string rclone_obscure(std::string_view text) {
  std::string buffer(kIvSize + text.size(), '\0');
  auto* iv = reinterpret_cast<unsigned char*>(buffer.data());
  if (RAND_bytes(iv, kIvSize) != 1) throw RuntimeError("No random bytes for the obscured text");
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                 EVP_CIPHER_CTX_free);
  int written = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, kKey, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), iv + kIvSize, &written,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 1)
    throw RuntimeError("Failed to obscure a text");
  return base64url_unpadded(buffer);
}

}  // namespace zorv::system
