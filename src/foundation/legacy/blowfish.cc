#include "foundation/legacy/blowfish.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <mutex>

#include "foundation/common/time_stamps.h"
#include "foundation/logging/logger.h"

namespace zorv::legacy {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

// Blowfish comes from the legacy provider, loaded into a context of our own
// so that nothing else in the process sees legacy algorithms.
const EVP_CIPHER* bf_cbc() {
  static const EVP_CIPHER* cipher = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx || !OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default"))
      return static_cast<EVP_CIPHER*>(nullptr);
    return EVP_CIPHER_fetch(ctx, "BF-CBC", nullptr);
  }();
  if (!cipher) {
    ERR_clear_error();
    throw RuntimeError("Blowfish is not available (OpenSSL legacy provider missing)");
  }
  return cipher;
}

std::string prepare_key(std::string_view key) {
  if (key.empty()) throw BlowfishError("Missing key");
  std::string raw;
  try {
    raw = from_hex(key);
  } catch (const ValueError& e) {
    throw BlowfishError("Unable to prepare key: " + e.message());
  }
  if (raw.size() < 4 || raw.size() > 56)
    throw ValueError("Invalid key size (" + std::to_string(raw.size() * 8) + ") for Blowfish.");
  return raw;
}

struct CipherFailure {};

std::string run_cipher(const std::string& key, std::string_view input, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  const auto* iv = reinterpret_cast<const unsigned char*>(BLOWFISH_IV.data());
  if (!ctx ||
      !EVP_CipherInit_ex2(ctx.get(), bf_cbc(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) ||
      !EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) ||
      !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
      !EVP_CipherInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          iv, encrypt ? 1 : 0, nullptr))
    throw CipherFailure{};
  std::string out(input.size() + 8, '\0');
  int n = 0, tail = 0;
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  if (!EVP_CipherUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(input.data()),
                        static_cast<int>(input.size())) ||
      !EVP_CipherFinal_ex(ctx.get(), dst + n, &tail))
    throw CipherFailure{};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return "cipher failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string from_hex(std::string_view hex) {
  if (hex.size() % 2) throw ValueError("Odd-length string");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("Non-hexadecimal digit found");
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string blowfishEncrypt(std::string_view key, std::string_view cleartext) {
  std::string raw_key = prepare_key(key);
  std::string data(cleartext);
  data.append((8 - data.size() % 8) % 8, '\0');
  try {
    return common::to_hex(run_cipher(raw_key, data, true));
  } catch (const CipherFailure&) {
    logger().debug("Failed to encrypt: {}", openssl_error_text());
    throw BlowfishError("Failed to encrypt");
  }
}

std::string blowfishDecrypt(std::string_view key, std::string_view crypt) {
  std::string raw_key = prepare_key(key);
  std::string data = from_hex(crypt);
  std::string clear;
  try {
    // CBC without padding takes whole blocks only.
    if (data.size() % 8) throw CipherFailure{};
    clear = run_cipher(raw_key, data, false);
  } catch (const CipherFailure&) {
    logger().debug("Failed to decrypt: {}", data.size() % 8
                                                ? "data not a multiple of the block length"
                                                : openssl_error_text());
    throw BlowfishError("Failed to decrypt");
  }
  while (!clear.empty() && clear.back() == '\0') clear.pop_back();
  if (!utf8_valid(clear)) {
    logger().error("Failed to convert decrypted text to unicode.");
    throw BlowfishError("Failed to convert decrypted text to unicode.");
  }
  return clear;
}

}  // namespace zorv::legacy
