// The share-password cipher of the older general library: Blowfish in CBC
// mode keyed by the hex-decoded host key, NUL-padded, lower-case hex text.
// Blowfish lives in OpenSSL 3's legacy provider; it is loaded into a private
// library context so the process's default context stays untouched.
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace zorv::legacy {

// A kind of ValueError.
class CryptoError : public ValueError {
  ZORV_EXCEPTION_BODY(CryptoError, ValueError)
};
class BlowfishError : public CryptoError {
  ZORV_EXCEPTION_BODY(BlowfishError, CryptoError)
};

// The initialisation vector: the ASCII bytes of "KWTZ5087".
inline constexpr std::string_view BLOWFISH_IV = "KWTZ5087";

// `blowfishEncrypt`. Throws BlowfishError "Missing key" for an empty key,
// "Unable to prepare key: <reason>" for a key that is not hexadecimal,
// ValueError for a decoded key outside 4 to 56 bytes, BlowfishError "Failed
// to encrypt" when the cipher fails.
std::string blowfishEncrypt(std::string_view key, std::string_view cleartext);

// `blowfishDecrypt`. Key errors as above; ValueError for `crypt` that is not
// hexadecimal; BlowfishError "Failed to decrypt" (for instance a length that
// is not a multiple of 8) and "Failed to convert decrypted text to unicode.".
// Trailing NUL characters of the clear text are removed.
std::string blowfishDecrypt(std::string_view key, std::string_view crypt);

// Bytes of hexadecimal text (either case); ValueError naming the first bad
// character, or "Odd-length string".
std::string from_hex(std::string_view hex);

}  // namespace zorv::legacy
