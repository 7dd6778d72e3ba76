#include "foundation/legacy/blowfish.h"

#include <gtest/gtest.h>

#include "foundation/test_support/python_oracle.h"

namespace zorv::legacy {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

TEST(BlowfishTest, KnownVectorsRoundTrip) {
  struct Case {
    std::string clear, crypt;
  };
  const Case cases[] = {
      {"secret1", "86f64c233e67faf5"},
      {"secret12", "0280337dfeb0cdd3"},
      {"pass word+1", "ec3c4d88f6afae776f8e02e087554816"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clear);
    EXPECT_EQ(blowfishEncrypt(kKey, c.clear), c.crypt);
    EXPECT_EQ(blowfishDecrypt(kKey, c.crypt), c.clear);
  }
  EXPECT_EQ(blowfishDecrypt(kKey, blowfishEncrypt(kKey, "Grüße €")), "Grüße €");
  EXPECT_EQ(blowfishDecrypt(kKey, blowfishEncrypt(kKey, std::string("ab\0\0", 4))), "ab");
}

TEST(BlowfishTest, Failures) {
  struct Case {
    std::string key, crypt, want_class, want;
  };
  const Case cases[] = {
      {"", "00", "BlowfishError", "Missing key"},
      {"xyz0", "00", "BlowfishError", "Unable to prepare key: Non-hexadecimal digit found"},
      {"abc", "00", "BlowfishError", "Unable to prepare key: Odd-length string"},
      {kKey, "0123456789", "BlowfishError", "Failed to decrypt"},
      {kKey, "zz", "ValueError", "Non-hexadecimal digit found"},
      {"0011", "00", "ValueError", "Invalid key size (16) for Blowfish."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.crypt);
    try {
      blowfishDecrypt(c.key, c.crypt);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.class_name(), c.want_class);
      EXPECT_EQ(e.what(), c.want);
    }
  }
  // Whatever decrypts to bytes that are no UTF-8 fails with its own text.
  std::string bad;
  for (int i = 0; i < 256 && bad.empty(); ++i) {
    std::string crypt = blowfishEncrypt(kKey, "x");
    crypt[0] = "0123456789abcdef"[i % 16];
    crypt[1] = "0123456789abcdef"[i / 16];
    try {
      blowfishDecrypt(kKey, crypt);
    } catch (const BlowfishError& e) {
      bad = e.what();
    }
  }
  EXPECT_EQ(bad, "Failed to convert decrypted text to unicode.");
}

TEST(BlowfishOracleTest, AgreesWithOpensslEnc) {
  std::string out = test_support::run_python(R"PY(
import subprocess, sys
key, iv = "0123456789abcdef0123456789abcdef", b"KWTZ5087".hex()
for text in ["secret1", "Grüße aus Köln, 1234567890", "x" * 64]:
    data = text.encode()
    data += b"\0" * (-len(data) % 8)
    out = subprocess.run(["openssl", "enc", "-bf-cbc", "-provider", "legacy", "-provider", "default",
                          "-K", key, "-iv", iv, "-nopad"], input=data, capture_output=True, check=True)
    print(out.stdout.hex())
)PY");
  EXPECT_EQ(out, blowfishEncrypt(kKey, "secret1") + "\n" +
                     blowfishEncrypt(kKey, "Grüße aus Köln, 1234567890") + "\n" +
                     blowfishEncrypt(kKey, std::string(64, 'x')) + "\n");
}

}  // namespace
}  // namespace zorv::legacy
