// Bytes of 0x80 and above under an 8-bit locale: the system layer's quoting,
// operation chains and hardware ids treat them as what they are in UTF-8
// text and tool output, never as Latin-1 letters.
#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/latin1_locale.h"
#include "system/internal/coerce.h"
#include "system/internal/text.h"
#include "system/inventory/chain.h"
#include "system/process/process.h"

namespace zorv::system {
namespace {

TEST(ByteClassesTest, NonAsciiBytesUnderAnEightBitLocale) {
  test_support::Latin1Locale latin1;
  if (!latin1.active()) GTEST_SKIP() << "no locale sources to build ISO-8859-1";
  // Python's shlex.quote treats every non-ASCII character as needing quotes.
  EXPECT_EQ(shell_quote("caf\xc3\xa9"), "'caf\xc3\xa9'");
  // Case steps leave the bytes of "É" and "é" whole.
  EXPECT_EQ(inventory::apply_chain("lower()", Value("\xc3\x89X")).as_string(), "\xc3\x89x");
  EXPECT_EQ(inventory::apply_chain("title()", Value("\xc3\xa9t\xc3\xa9")).as_string(),
            "\xc3\xa9T\xc3\xa9");
  EXPECT_EQ(internal::upper("\xc3\xa9z"), "\xc3\xa9Z");
  EXPECT_EQ(internal::lower("\xc3\x89Z"), "\xc3\x89z");
  EXPECT_THROW(internal::force_hardware_id("8086\xb2", "vendor"), ValueError);
}

}  // namespace
}  // namespace zorv::system
