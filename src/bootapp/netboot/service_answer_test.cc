#include "bootapp/netboot/service_answer.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/errors.h"

namespace zorv::bootapp {
namespace {

TEST(ServiceAnswerTest, ReadsRecordsOfTheExpectedShape) {
  const Value record = Value::map({{"productId", "win10"}, {"depotId", Value()}});
  EXPECT_EQ(required_text(record, "productId", "m"), "win10");
  EXPECT_EQ(optional_text(record, "depotId", "m"), std::nullopt);
  EXPECT_EQ(optional_text(record, "absent", "m"), std::nullopt);
  EXPECT_EQ(answer_list(Value::list({record}), "m").size(), 1u);
  EXPECT_EQ(answer_map(record, "m").size(), 2u);
}

TEST(ServiceAnswerTest, RefusesEveryOtherShapeNamingMethodAndPlace) {
  const Value ident = Value::map({{"productId", "win10"}, {"productVersion", Value::list({"1"})}});
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* message;
  };
  const Case cases[] = {
      {"list wanted", [] { answer_list(Value(1), "host_getIdents"); },
       "Invalid answer of host_getIdents: the answer is int, expected a list"},
      {"map wanted", [] { answer_map(Value::list(), "m", "the entry of the client"); },
       "Invalid answer of m: the entry of the client is list, expected a dict"},
      {"record wanted", [] { record_field(Value("x"), "id", "m"); },
       "Invalid answer of m: a record is str, expected a dict"},
      {"field missing", [&] { required_text(ident, "packageVersion", "m"); },
       "Invalid answer of m: 'packageVersion' missing"},
      {"field null",
       [] {
         required_text(Value::map({{"id", Value()}}), "id", "m");
       },
       "Invalid answer of m: 'id' missing"},
      {"field of another kind", [&] { optional_text(ident, "productVersion", "m"); },
       "Invalid answer of m: 'productVersion' is list, expected str"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zorv::bootapp
