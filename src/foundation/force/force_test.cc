#include "foundation/force/force.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "foundation/force/force_test_support.h"

namespace zorv {
namespace {

TEST(ForceTest, TextForms) {
  check_force_cases({
      ok("forceString", Value::bytes("\xff"), "b'\\xff'"),
      ok("forceString", Value::bytes("caf\xc3\xa9"), "caf\xc3\xa9"),
      ok("forceString", 5, "5"),
      ok("forceString", -7, "-7"),
      ok("forceString", 1.0, "1.0"),
      ok("forceString", 1e16, "1e+16"),
      ok("forceString", 1e15, "1000000000000000.0"),
      ok("forceString", 1e-5, "1e-05"),
      ok("forceString", 0.0001, "0.0001"),
      ok("forceString", true, "True"),
      ok("forceString", Value(), "None"),
      ok("forceString", Value::list({"a", "b"}), "['a', 'b']"),
      ok("forceStringLower", Value(), "none"),
      ok("forceStringLower", "MiXeD \xc3\x84", "mixed \xc3\xa4"),
      ok("forceStringUpper",
         "stra\xc3\x9f"
         "e",
         "STRASSE"),
      // Capital I with dot lowers to two code points; a final capital sigma
      // to the final form.
      ok("forceStringLower", "\xc4\xb0", "i\xcc\x87"),
      ok("forceStringLower", "\xce\x9f\xce\x94\xce\x9f\xce\xa3",
         "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"),
      ok("forceStringLower", "\xce\xa3", "\xcf\x83"),
      // Invalid UTF-8 bytes pass through case mapping unchanged.
      ok("forceStringUpper",
         Value(std::string("a\xff"
                           "b")),
         Value(std::string("A\xff"
                           "B"))),
  });
}

TEST(ForceTest, Booleans) {
  check_force_cases({
      ok("forceBool", "Off", false),
      ok("forceBool", "off ", true),
      ok("forceBool", "nein", true),
      ok("forceBool", "maybe", true),
      ok("forceBool", "false ", true),
      ok("forceBool", "", false),
      ok("forceBool", "YES", true),
      ok("forceBool", "0", false),
      ok("forceBool", "1", true),
      ok("forceBool", 0, false),
      ok("forceBool", 0.0, false),
      ok("forceBool", Value::list({0}), true),
      ok("forceBool", Value::list(), false),
      ok("forceBool", Value::map(), false),
      ok("forceBool", Value(), false),
      ok("forceBool", Value::bytes("false"), true),
  });
}

TEST(ForceTest, Integers) {
  check_force_cases({
      ok("forceInt", " 42 ", 42),
      ok("forceInt", "4_2", 42),
      ok("forceInt", "+007", 7),
      ok("forceInt", "\xe2\x80\x83-12\xc2\xa0", -12),  // Unicode white space
      ok("forceInt", "\xd9\xa4\xd9\xa2", 42),          // Arabic-Indic digits
      ok("forceInt", Value::bytes(" 42\n"), 42),
      ok("forceInt", -3.9, -3),
      ok("forceInt", 3.9, 3),
      ok("forceInt", true, 1),
      ok("forceInt", "-9223372036854775808", LLONG_MIN),
      ok("forceInt", "9223372036854775807", LLONG_MAX),
      refused("forceInt", "1.5",
              "Bad int value '1.5': invalid literal for int() with base 10: '1.5'"),
      refused("forceInt", "4__2",
              "Bad int value '4__2': invalid literal for int() with base 10: '4__2'"),
      refused("forceInt", "_42",
              "Bad int value '_42': invalid literal for int() with base 10: '_42'"),
      refused("forceInt", "", "Bad int value '': invalid literal for int() with base 10: ''"),
      refused("forceInt", Value(),
              "Bad int value 'None': int() argument must be a string, a bytes-like object or a "
              "real number, not 'NoneType'"),
      // Beyond 64 bits: refused, never wrapped.
      refused("forceInt", "99999999999999999999",
              "Bad int value '99999999999999999999': integer out of range (64 bits at most)"),
      refused("forceInt", "9223372036854775808",
              "Bad int value '9223372036854775808': integer out of range (64 bits at most)"),
      refused("forceInt", 1e300, "Bad int value '1e+300': integer out of range (64 bits at most)"),
      refused("forceInt", std::nan(""), "Bad int value 'nan': cannot convert float NaN to integer"),
      refused("forceInt", std::numeric_limits<double>::infinity(),
              "Bad int value 'inf': cannot convert float infinity to integer"),
      ok("forceUnsignedInt", -5, 5),
      ok("forceUnsignedInt", "-5", 5),
      refused("forceUnsignedInt", LLONG_MIN,
              "Bad int value '-9223372036854775808': integer out of range (64 bits at most)"),
      ok("forceProductPriority", 500, 100),
      ok("forceProductPriority", "-101", -100),
      ok("forceProductPriority", 7, 7),
      ok("forceAuditState", "1", 1),
      refused("forceAuditState", 2, "Bad audit state value: 2"),
  });
}

TEST(ForceTest, Octal) {
  check_force_cases({
      ok("forceOct", "0750", 488),
      ok("forceOct", "755", 493),
      ok("forceOct", 493, 493),
      ok("forceOct", "0", 0),
      refused("forceOct", "8", "Bad oct value 8: 8 is too big"),
      refused("forceOct", "79", "Bad oct value 79: 9 is too big"),
      refused("forceOct", "", "Bad oct value : invalid literal for int() with base 8: ''"),
      refused("forceOct", "7a",
              "Bad oct value 7a: Bad int value 'a': invalid literal for int() with base 10: 'a'"),
      refused("forceOct", "1000000000000000000000000",
              "Bad oct value 1000000000000000000000000: integer out of range (64 bits at most)"),
  });
}

TEST(ForceTest, Floats) {
  check_force_cases({
      ok("forceFloat", " 1.5 ", 1.5),
      ok("forceFloat", "1_000.25", 1000.25),
      ok("forceFloat", "-2e3", -2000.0),
      ok("forceFloat", ".5", 0.5),
      ok("forceFloat", "5.", 5.0),
      ok("forceFloat", "+Infinity", std::numeric_limits<double>::infinity()),
      ok("forceFloat", "-inf", -std::numeric_limits<double>::infinity()),
      ok("forceFloat", "1e999", std::numeric_limits<double>::infinity()),
      ok("forceFloat", "1e-999", 0.0),
      ok("forceFloat", 3, 3.0),
      ok("forceFloat", true, 1.0),
      refused("forceFloat", "1e", "Bad float value '1e': could not convert string to float: '1e'"),
      refused("forceFloat", "+-1",
              "Bad float value '+-1': could not convert string to float: '+-1'"),
      refused("forceFloat", "1._5",
              "Bad float value '1._5': could not convert string to float: '1._5'"),
      refused("forceFloat", "nan(1)",
              "Bad float value 'nan(1)': could not convert string to float: 'nan(1)'"),
      refused("forceFloat", "0x10",
              "Bad float value '0x10': could not convert string to float: '0x10'"),
      refused("forceFloat", Value(),
              "Bad float value 'None': float() argument must be a string or a real number, not "
              "'NoneType'"),
  });
  EXPECT_TRUE(std::isnan(forceFloat(Value("NaN"))));
}

TEST(ForceTest, MapsAndLists) {
  check_force_cases({
      ok("forceDict", Value(), Value::map()),
      ok("forceDict", Value::map({{"a", 1}}), Value::map({{"a", 1}})),
      refused("forceDict", Value::list(), "Not a dict '[]'"),
      refused("forceDict", "x", "Not a dict 'x'"),
      ok("forceDictList", Value(), Value::list({Value::map()})),
      ok("forceList", Value(), Value::list({Value()})),
      ok("forceList", "abc", Value::list({"abc"})),
      ok("forceList", Value::map({{"a", 1}}), Value::list({Value::map({{"a", 1}})})),
      ok("forceList", Value::tuple({1, 2}), Value::list({1, 2})),
      ok("forceList", Value::set({1}), Value::list({1})),
      ok("forceUniqueList", Value::list({3, 1, 3, 2, 1}), Value::list({3, 1, 2})),
      ok("forceUniqueList", Value::list({1, true, 1.0, "1", Value::list({1}), Value::list({1})}),
         Value::list({1, "1", Value::list({1})})),
      ok("forceStringList", "a", Value::list({"a"})),
      ok("forceUnicodeLowerList", Value::tuple({"A", Value()}), Value::list({"a", "none"})),
      ok("forceBoolList", Value::list({"no", 1}), Value::list({false, true})),
      ok("forceIntList", Value::list({"1", 2.5}), Value::list({1, 2})),
      refused("forceIntList", Value::list({"1", "x", "y"}),
              "Bad int value 'x': invalid literal for int() with base 10: 'x'"),
  });
  EXPECT_THROW(forceUniqueList(Value(3)), TypeError);
}

TEST(ForceTest, Uuids) {
  check_force_cases({
      ok("forceUUIDString", "{0E8F0CE2-7E8B-4E21-A3C6-1C2A2E4F9B01}",
         "0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b01"),
      ok("forceUUIDString", "urn:uuid:0e8f0ce27e8b4e21a3c61c2a2e4f9b01",
         "0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b01"),
      refused("forceUUIDString", "0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b0",
              "badly formed hexadecimal UUID string"),
      refused("forceUUIDString", "0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b0g",
              "badly formed hexadecimal UUID string"),
      refused("forceUUIDString", Value(), "badly formed hexadecimal UUID string"),
  });
}

class ForceTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ForceTimeTest, BrokenDownLocalTime) {
  std::tm epoch = forceTime(Value(0));
  EXPECT_EQ(epoch.tm_year, 70);
  EXPECT_EQ(epoch.tm_hour, 1);  // CET
  // 2024-03-31 01:30:00 UTC is after the switch to summer time.
  std::tm summer = forceTime(Value(1711848600.75));
  EXPECT_EQ(summer.tm_hour, 3);
  EXPECT_EQ(summer.tm_min, 30);
  EXPECT_EQ(summer.tm_isdst, 1);
  std::tm fields = forceTime(Value(DateTime{2024, 7, 1, 12, 0, 5, 250000, 3600}));
  EXPECT_EQ(fields.tm_hour, 12);
  EXPECT_EQ(fields.tm_sec, 5);
  EXPECT_EQ(forceTime(Value(true)).tm_sec, 1);
  // The second before the epoch (mktime's -1) is a valid time.
  std::tm before = forceTime(Value(DateTime{1970, 1, 1, 0, 59, 59, 0, {}}));
  EXPECT_EQ(before.tm_year, 70);
  EXPECT_EQ(before.tm_hour, 0);
  EXPECT_EQ(before.tm_sec, 59);
  for (const Value& bad :
       {Value("2020-01-01"), Value(), Value(std::nan("")), Value(1e300), Value(Date{2020, 1, 1})}) {
    SCOPED_TRACE(bad.repr());
    try {
      forceTime(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Not a time " + forceString(bad));
    }
  }
}

TEST(ForceTest, DeepNestingIsAValueError) {
  Value v = Value::list();
  for (int i = 0; i < kMaxValueDepth + 10; ++i) v = Value(std::vector<Value>{v});
  EXPECT_THROW(forceString(v), ValueError);
  EXPECT_THROW(forceHostId(v), ValueError);
}

TEST(ForceTest, ExportList) {
  const auto& names = force_export_names();
  for (const char* absent :
       {"forceString", "forceStringLower", "forceStringUpper", "forceStringList", "forceUUID",
        "forceUUIDString", "forceUsername", "forceUserId", "OperatingSystem", "Architecture"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0);
  }
  for (const char* present : {"args", "forceUnicode", "forceHostId", "forceIpAddress",
                              "forceIPAddress", "forceTime", "forceArchitectureList"}) {
    SCOPED_TRACE(present);
    EXPECT_EQ(std::count(names.begin(), names.end(), present), 1);
  }
}

}  // namespace
}  // namespace zorv
