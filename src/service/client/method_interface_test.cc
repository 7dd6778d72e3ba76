// The method interface of a client: a description that stops at a bad
// record keeps what was read before it, and reloading never withdraws a
// method already offered.
#include "service/client/method_interface.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::service {
namespace {

Value method(const char* name) {
  return Value::map({{"name", name},
                     {"params", Value::list({"a"})},
                     {"args", Value::list({"self", "a"})},
                     {"varargs", Value()},
                     {"keywords", Value()},
                     {"defaults", Value()}});
}

TEST(MethodInterfaceTest, BadRecordEndsTheDescriptionAndOffersStay) {
  MethodInterface m;
  m.load([] {
    return Value::list(
        {method("host_getObjects"), Value::map({{"nom", "x"}}), method("never_read")});
  });
  ASSERT_EQ(m.records().size(), 1u);
  EXPECT_EQ(m.place_named("host_getObjects", Map{{"a", 1}}), std::vector<Value>{Value(1)});
  EXPECT_THROW((void)m.record("never_read"), ValueError);
  EXPECT_FALSE(m.offers("host_getObjects"));  // not before offer_all()
  m.offer_all();
  EXPECT_TRUE(m.offers("host_getObjects"));

  m.clear();
  m.load([]() -> Value { throw ZorvServiceConnectionError("down"); });
  EXPECT_TRUE(m.records().empty());
  try {
    (void)m.place_named("host_getObjects", Map{{"a", 1}});
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Method 'host_getObjects' not found in interface description");
  }
  m.offer_all();
  EXPECT_EQ(m.offered_names(), std::vector<std::string>{"host_getObjects"});
  ASSERT_TRUE(m.offered("host_getObjects"));
  EXPECT_EQ(m.offered("host_getObjects")->args, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace zorv::service
