// Bytes of 0x80 and above under an 8-bit locale: percent-encoding of WebDAV
// paths and bus cookies encodes every byte of non-ASCII text.
#include <gtest/gtest.h>

#include "foundation/test_support/latin1_locale.h"
#include "service/bus/messagebus.h"
#include "service/http/webdav.h"

namespace zorv::service {
namespace {

TEST(ByteClassesTest, PercentEncodingUnderAnEightBitLocale) {
  test_support::Latin1Locale latin1;
  if (!latin1.active()) GTEST_SKIP() << "no locale sources to build ISO-8859-1";
  EXPECT_EQ(percent_encode_path("/d\xc3\xa9p\xc3\xb4t/a b"), "/d%C3%A9p%C3%B4t/a%20b");
  EXPECT_EQ(bus::percent_encode_cookie_value("\xc3\xa9=1"), "%C3%A9%3D1");
}

}  // namespace
}  // namespace zorv::service
