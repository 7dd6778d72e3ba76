#include "system/internal/coerce.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system::internal {
namespace {

TEST(ForceIpv4Test, CanonicalDottedAddressOrExactError) {
  struct Case {
    std::string input, want;  // want: the result, or the ValueError's text
  };
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {" 192.0.2.1\n", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"10.0.0.500", "Invalid ipv4 address: '10.0.0.500'"},
      {"010.0.0.5", "Invalid ipv4 address: '010.0.0.5'"},
      {"10.0.0", "Invalid ipv4 address: '10.0.0'"},
      {"::1", "Invalid ipv4 address: '::1'"},
      {"::ffff:10.0.0.5", "Invalid ipv4 address: '::ffff:10.0.0.5'"},
      {" ", "Invalid ipv4 address: ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got;
    try {
      got = force_ipv4(c.input);
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace zorv::system::internal
