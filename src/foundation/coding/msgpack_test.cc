#include "foundation/coding/msgpack.h"

#include <gtest/gtest.h>

#include "foundation/coding/msgpack_reader.h"
#include "foundation/errors.h"
#include "foundation/test_support/python_oracle.h"

namespace zorv::coding {
namespace {

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out;
}

Value sample() {
  return Value::map({
      {"ints", Value::list({0, 127, 128, 255, 256, 65535, 65536, int64_t{4294967295},
                            int64_t{4294967296}, -1, -32, -33, -128, -129, -32768, -32769,
                            int64_t{INT64_MIN}, int64_t{INT64_MAX}})},
      {"floats", Value::list({0.5, -1e300, 1.0})},
      {"texts",
       Value::list({"", "ä", std::string(31, 'x'), std::string(32, 'y'), std::string(255, 'z'),
                    std::string(256, 'w'), std::string(70000, 'v')})},
      {"bytes", Value::bytes(std::string("\x00\xff", 2))},
      {"nested", Value::map({{"l", Value::list({true, false, nullptr})}})},
      {"big", Value(std::vector<Value>(70000, Value(1)))},
  });
}

TEST(MsgpackTest, EncodesSmallestForms) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {Value::map({{"a", 1}}), "81a16101"},
      {Value(-1), "ff"},
      {Value(200), "ccc8"},
      {Value(-200), "d1ff38"},
      {Value(1.5), "cb3ff8000000000000"},
      {Value(1e16), "cb4341c37937e08000"},
      {Value(2.0), "cb4000000000000000"},
      {Value(std::string(40, 'a')), "d928" + hex(std::string(40, 'a'))},
      {Value::bytes("ab"), "c4026162"},
      {Value::tuple({nullptr, true}), "92c0c3"},
      {Value(Date{2024, 1, 2}), "aa" + hex("2024-01-02")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(hex(msgpack_encode(c.value)), c.want);
  }
}

TEST(MsgpackTest, RoundTrips) {
  Value v = sample();
  EXPECT_EQ(msgpack_decode(msgpack_encode(v)), v);
}

TEST(MsgpackTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // {"a": 1, "b": 2, "a": 3}
  Value v =
      msgpack_decode(std::string("\x83\xa1"
                                 "a\x01\xa1"
                                 "b\x02\xa1"
                                 "a\x03",
                                 10));
  EXPECT_EQ(v.as_map().entries()[0].first, "a");
  EXPECT_EQ(v, Value::map({{"a", 3}, {"b", 2}}));
}

TEST(MsgpackTest, DecodesTimestampExtension) {
  // fixext 4, type -1, 0x65000000 seconds
  Value t = msgpack_decode(std::string("\xd6\xff\x65\x00\x00\x00", 6));
  EXPECT_EQ(t, Value(DateTime{2023, 9, 12, 6, 6, 56, 0, 0}));
}

TEST(MsgpackTest, RareFormsInsideLargerValues) {
  // A timestamp, a binary key, a binary value and the deepest nesting
  // allowed, each after plain values: the whole value decodes.
  const std::string stamp("\xd6\xff\x65\x00\x00\x00", 6);
  const Value when(DateTime{2023, 9, 12, 6, 6, 56, 0, 0});
  Value deepest = 1;
  for (int i = 0; i < 512; ++i) deepest = Value::list({deepest});
  struct Case {
    std::string data;
    Value want;
  };
  const Case cases[] = {
      {std::string("\x93\x01\xa1"
                   "a\x81\xa1"
                   "k",
                   7) +
           stamp,
       Value::list({1, "a", Value::map({{"k", when}})})},
      {std::string("\x82\xa1"
                   "a\x01\xc4\x01"
                   "b\x02",
                   8),
       Value::map({{"a", 1}, {"b", 2}})},
      {std::string("\x92\xa1"
                   "a\xc4\x02"
                   "xy",
                   7),
       Value::list({"a", Value::bytes("xy")})},
      {std::string(512, '\x91') + "\x01", deepest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.data.substr(0, 8)));
    EXPECT_EQ(msgpack_decode(c.data), c.want);
  }
}

TEST(MsgpackTest, ReaderSkipsWholeValuesOnly) {
  // Every prefix of an encoded value is refused with the offset kept; the
  // whole value is stepped over exactly, whatever follows it.
  Value value = sample();
  value.as_map().erase("big");
  value.as_map().set("texts", Value::list({"", "ä", std::string(40, 'y'), std::string(300, 'z')}));
  value.as_map().set("list", Value(std::vector<Value>(20, Value(-5))));
  const std::string one = msgpack_encode(value);
  for (size_t n = 0; n < one.size(); ++n) {
    MsgpackReader reader(std::string_view(one).substr(0, n));
    EXPECT_FALSE(reader.skip()) << n;
    EXPECT_EQ(reader.offset(), 0u) << n;
  }
  const std::string two = one + msgpack_encode(Value::list({1, "x"}));
  MsgpackReader reader(two);
  EXPECT_TRUE(reader.skip());
  EXPECT_EQ(reader.offset(), one.size());
  EXPECT_TRUE(reader.skip());
  EXPECT_TRUE(reader.at_end());
}

TEST(MsgpackTest, RejectsBadInput) {
  struct Case {
    std::string data;
    std::string want;
  };
  const Case cases[] = {
      {"", "Incomplete MessagePack data"},
      {"\x92\x01", "Incomplete MessagePack data"},
      {"\xcf\xff\xff\xff\xff\xff\xff\xff\xff", "Integer out of range: 18446744073709551615"},
      {std::string("\x81\x01\x02", 3), "MessagePack map key is no text"},
      {std::string("\x81\x90\x02", 3), "MessagePack map key is no text"},
      {std::string("\xd4\x05\x00", 3), "Unsupported MessagePack extension type 5"},
      {"\x01\x02", "Extra data after MessagePack value at byte 1"},
      {"\xc1", "Invalid MessagePack data"},
      {std::string(600, '\x91') + "\x01", "Nesting deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.data.substr(0, 8)));
    try {
      msgpack_decode(c.data);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.want.size()), c.want);
    }
  }
}

TEST(MsgpackOracleTest, AgreesWithPythonMsgpackBothWays) {
  std::string ours = msgpack_encode(sample());
  // Python unpacks ours and packs it again: the bytes must be identical.
  std::string theirs = test_support::run_python(R"PY(
import msgpack, sys
data = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(msgpack.packb(msgpack.unpackb(data, raw=False), use_bin_type=True))
)PY",
                                                ours);
  EXPECT_EQ(hex(ours).substr(0, 200), hex(theirs).substr(0, 200));
  EXPECT_EQ(ours, theirs);
  // Python's own packing of a value read here.
  std::string python_made = test_support::run_python(R"PY(
import msgpack, sys
v = {"a": [1, -1, 2**63 - 1, -2**63, 0.25, "ä", b"\x00", None, True], "m": {"k": {}}}
sys.stdout.buffer.write(msgpack.packb(v, use_bin_type=True))
)PY");
  Value v = msgpack_decode(python_made);
  EXPECT_EQ(v.as_map().at("a").as_list()[2], Value(int64_t{INT64_MAX}));
  EXPECT_EQ(v.as_map().at("a").as_list()[3], Value(int64_t{INT64_MIN}));
  EXPECT_EQ(v.as_map().at("a").as_list()[5], Value("ä"));
  EXPECT_EQ(v.as_map().at("a").as_list()[6], Value::bytes(std::string("\0", 1)));
  EXPECT_EQ(msgpack_encode(v), python_made);
}

}  // namespace
}  // namespace zorv::coding
