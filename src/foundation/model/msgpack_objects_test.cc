// deserialize_msgpack gives what deserialize(msgpack_decode(body)) gives, for
// the flat wire maps it binds straight from the bytes and for everything that
// takes the general path, results and errors alike.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/coding/msgpack.h"
#include "foundation/errors.h"
#include "foundation/model/model_test_util.h"
#include "foundation/model/wire.h"

namespace zorv::model {
namespace {

using coding::msgpack_encode;

// A MessagePack map written entry by entry (repeated keys possible).
std::string raw_map(const std::vector<std::pair<std::string, Value>>& entries) {
  std::string out = "\xde";  // map 16
  out += static_cast<char>(entries.size() >> 8);
  out += static_cast<char>(entries.size() & 0xff);
  for (const auto& [key, value] : entries)
    out += msgpack_encode(Value(key)) + msgpack_encode(value);
  return out;
}

std::string raw_array(const std::vector<std::string>& elements) {
  std::string out = "\xdc";
  out += static_cast<char>(elements.size() >> 8);
  out += static_cast<char>(elements.size() & 0xff);
  for (const std::string& e : elements) out += e;
  return out;
}

// Objects shown with their class and every attribute in order.
std::string shown(const Value& v) {
  if (v.is_object()) return v.as_object()->class_name() + Value(v.as_object()->attributes()).repr();
  if (v.is_list()) {
    std::string out = "[";
    for (const Value& item : v.as_list()) out += shown(item) + ", ";
    return out + "]";
  }
  return v.repr();
}

std::string outcome(const std::function<Value()>& decode) {
  try {
    return shown(decode());
  } catch (const Exception& e) {
    return std::string("error: ") + e.what();
  }
}

// The decoders under test, and what a decode gives: its outcome and the log
// records it wrote.
std::function<Value()> direct(const std::string& body) {
  return [&body] { return deserialize_msgpack(body); };
}
std::function<Value()> general(const std::string& body) {
  return [&body] { return deserialize(coding::msgpack_decode(body)); };
}
std::pair<std::string, std::vector<std::pair<int, std::string>>> outcome_and_log(
    const std::function<Value()>& decode) {
  ScopedLogCapture log;
  std::string result = outcome(decode);
  return {result, log.capture->records};
}

std::vector<std::pair<std::string, Value>> product_on_client(
    std::vector<std::pair<std::string, Value>> changes = {}) {
  std::vector<std::pair<std::string, Value>> m = {
      {"targetConfiguration", Value()},
      {"installationStatus", "installed"},
      {"actionRequest", "none"},
      {"lastAction", "setup"},
      {"actionProgress", "running step 3 of 7"},
      {"actionResult", "successful"},
      {"productVersion", "10.0.19045"},
      {"packageVersion", "3"},
      {"modificationTime", "2024-05-17 12:34:56"},
      {"actionSequence", -1},
      {"productId", "product-1"},
      {"productType", "LocalbootProduct"},
      {"clientId", "client1.domain.example"},
      {"type", "ProductOnClient"},
      {"ident", "product-1;LocalbootProduct;client1.domain.example"}};
  for (auto& [key, value] : changes) {
    bool replaced = false;
    for (auto& e : m)
      if (e.first == key && !replaced) {
        e.second = value;
        replaced = true;
      }
    if (!replaced) m.emplace_back(key, value);
  }
  return m;
}

std::vector<std::pair<std::string, Value>> without(std::vector<std::pair<std::string, Value>> m,
                                                   const std::string& key) {
  std::erase_if(m, [&](const auto& e) { return e.first == key; });
  return m;
}

TEST(MsgpackObjectsTest, SameAsDecodingThenDeserializing) {
  const std::string poc = raw_map(product_on_client());
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"typical", raw_array({poc, poc})},
      {"values to coerce",
       raw_array({raw_map(product_on_client({{"clientId", "Client1.Domain.Example."},
                                             {"actionRequest", "SETUP"},
                                             {"actionSequence", "7"},
                                             {"productVersion", 10.5},
                                             {"packageVersion", 2},
                                             {"targetConfiguration", "Installed"}}))})},
      {"ident wins over the given identity",
       raw_array({raw_map(product_on_client({{"productId", "other"}}))})},
      {"no ident", raw_array({raw_map(without(product_on_client(), "ident"))})},
      {"ident that does not split but is not needed",
       raw_array({raw_map(product_on_client({{"ident", "a;b"}}))})},
      {"ident that does not split",
       raw_array({raw_map(without(product_on_client({{"ident", "a;b"}}), "clientId"))})},
      {"ident with too many parts",
       raw_array({raw_map(without(product_on_client({{"ident", "a;b;c;d"}}), "clientId"))})},
      {"ident in place of the identity",
       raw_array({raw_map(without(without(product_on_client(), "productId"), "clientId"))})},
      {"missing argument",
       raw_array({raw_map(without(without(product_on_client(), "ident"), "clientId"))})},
      {"refused value", raw_array({raw_map(product_on_client({{"productVersion", "1 0"}}))})},
      {"refused value in ident",
       raw_array({poc, raw_map(product_on_client({{"ident", "Bad Id!;x;y"}}))})},
      {"repeated key", raw_array({raw_map([&] {
         auto m = product_on_client();
         m.emplace_back("actionRequest", "uninstall");
         return m;
       }())})},
      {"ignored unknown key", raw_array({raw_map(product_on_client({{"someKey", 1}}))})},
      {"unexpected argument",
       raw_array({raw_map({{"type", "Host"}, {"id", "a.b.cd"}, {"zorvHostKey", Value()}})})},
      {"plain map", raw_array({raw_map({{"a", 1}, {"type", "NoSuchClass"}})})},
      {"no type", raw_array({raw_map({{"a", 1}}), msgpack_encode(5), msgpack_encode("x")})},
      {"nested value", raw_array({raw_map({{"type", "ProductPropertyState"},
                                           {"productId", "p"},
                                           {"propertyId", "q"},
                                           {"objectId", "c.d.ef"},
                                           {"values", Value::list({"b", "a"})}})})},
      {"typed ident", raw_array({raw_map(product_on_client(
                          {{"ident", Value::list({"p", "LocalbootProduct", "c.d.ef"})}}))})},
      {"other kinds of values",
       raw_array({raw_map(product_on_client({{"actionSequence", true}, {"notes", 1.5}}))})},
      {"another class", raw_array({raw_map({{"type", "ZorvClient"},
                                            {"id", "PC1.Dom.Local"},
                                            {"zorvHostKey", "0123456789abcdef0123456789abcdef"},
                                            {"hardwareAddress", "00-11-22-AA-BB-CC"},
                                            {"created", "20240102030405"}}),
                                   poc})},
      {"extra bytes", raw_array({poc}) + "\xc0"},
      {"truncated", raw_array({poc}).substr(0, poc.size() - 3)},
      {"not an array", poc},
      {"empty array", raw_array({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected =
        outcome([&] { return deserialize(coding::msgpack_decode(c.body)); });
    EXPECT_EQ(outcome([&] { return deserialize_msgpack(c.body); }), expected);
  }
}

TEST(MsgpackObjectsTest, FramingFailsBeforeAnyElement) {
  // A refused element before the fault must not hide it: the body's framing
  // is what the general path reports first.
  const std::string refused = raw_map(product_on_client({{"productVersion", "1 0"}}));
  const std::string good = raw_map(product_on_client());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refused element, extra bytes", raw_array({refused}) + "\xc0"},
      {"refused element, extra array", raw_array({good, refused}) + raw_array({good})},
      {"refused element, truncated", raw_array({refused, good}).substr(0, refused.size() + 10)},
      {"nested fault after a refused element",
       raw_array({refused, raw_map({{"type", "NoSuchClass"}})}).substr(0, refused.size() + 6)},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    const std::string expected = outcome([&] { return deserialize(coding::msgpack_decode(body)); });
    EXPECT_NE(expected.find("MessagePack"), std::string::npos) << expected;
    EXPECT_EQ(outcome([&] { return deserialize_msgpack(body); }), expected);
  }
}

TEST(MsgpackObjectsTest, RepeatedTextsAreShared) {
  // Records repeating their values (product ids) or not (client ids) give
  // the objects the general path gives; a refused value still fails there.
  std::vector<std::string> elements;
  for (int i = 0; i < 3000; ++i)
    elements.push_back(raw_map(
        without(product_on_client({{"productId", "product-" + std::to_string(i % 7)},
                                   {"clientId", "c" + std::to_string(i) + ".domain.example"}}),
                "ident")));
  Value result = deserialize_msgpack(raw_array(elements));
  ASSERT_EQ(result.size(), 3000u);
  for (size_t i = 0; i < 3000; ++i) {
    const ModelObject& obj = *result.as_list()[i].as_object();
    EXPECT_EQ(obj.get("productId"), Value("product-" + std::to_string(i % 7)));
    EXPECT_EQ(shown(result.as_list()[i]), shown(deserialize(coding::msgpack_decode(elements[i]))));
  }
  elements.push_back(raw_map(product_on_client({{"clientId", "Not A Host"}})));
  const std::string body = raw_array(elements);
  EXPECT_EQ(outcome([&] { return deserialize_msgpack(body); }),
            outcome([&] { return deserialize(coding::msgpack_decode(body)); }));
}

TEST(MsgpackObjectsTest, BindsTheIdentityFromTheIdent) {
  Value result = deserialize_msgpack(
      raw_array({raw_map(without(without(product_on_client(), "productId"), "clientId"))}));
  ASSERT_EQ(result.as_list().size(), 1u);
  const ModelObject& obj = *result.as_list()[0].as_object();
  EXPECT_EQ(obj.get("productId"), Value("product-1"));
  EXPECT_EQ(obj.get("clientId"), Value("client1.domain.example"));
  EXPECT_EQ(obj.get("actionProgress"), Value("running step 3 of 7"));
}

TEST(MsgpackObjectsTest, RefusedValueLogsAsDeserializeDoes) {
  // The progress is cut (a warning) before the version is refused.
  const std::string body = raw_array({raw_map(
      product_on_client({{"actionProgress", std::string(300, 'x')}, {"productVersion", "1 0"}}))});
  std::vector<std::pair<int, std::string>> expected, got;
  {
    ScopedLogCapture log;
    outcome([&] { return deserialize(coding::msgpack_decode(body)); });
    expected = log.capture->records;
  }
  {
    ScopedLogCapture log;
    outcome([&] { return deserialize_msgpack(body); });
    got = log.capture->records;
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(got, expected);
}

TEST(MsgpackObjectsTest, RepeatedShapesGiveWhatTheGeneralPathGives) {
  // Elements after the first of their shape repeat its recorded steps: each
  // value below is met in an element of an already recorded shape (and once
  // more after that), and the objects, errors and log records stay those of
  // decoding then deserializing.
  using Changes = std::vector<std::pair<std::string, Value>>;
  const std::vector<Changes> cases = {
      {},
      {{"targetConfiguration", "installed"}},
      {{"actionRequest", Value()}, {"lastAction", Value()}},
      {{"actionProgress", std::string(300, 'x')}},
      {{"actionProgress", ""}},
      {{"actionSequence", 7}},
      {{"actionSequence", "12"}},
      {{"actionSequence", "twelve"}},
      {{"packageVersion", 3}},
      {{"installationStatus", "INSTALLED"}},
      {{"installationStatus", "half"}},
      {{"productVersion", "1 0"}},
      {{"actionProgress", std::string(300, 'y')}, {"productVersion", "1 0"}},
      {{"ident", "product-2;LocalbootProduct;Client2.Domain.Example"}},
      {{"ident", "product 2;LocalbootProduct;client2.domain.example"}},
      {{"modificationTime", "20240517123456"}},
      {{"productType", true}},
  };
  for (const Changes& changes : cases) {
    for (bool identified : {true, false}) {
      auto element = [&](const Changes& c) {
        auto m = product_on_client(c);
        return raw_map(identified ? m : without(m, "ident"));
      };
      const std::string body = raw_array({element({}), element({{"actionRequest", "setup"}}),
                                          element(changes), element(changes), element({})});
      const std::string label = std::string(identified ? "with ident: " : "without ident: ") +
                                (changes.empty() ? "" : changes.front().first);
      EXPECT_EQ(outcome_and_log(direct(body)), outcome_and_log(general(body))) << label;
    }
  }
}

TEST(MsgpackObjectsTest, LargeResultsGiveWhatOneThreadGives) {
  // Results this large are decoded by several threads. Whatever one element
  // holds, the objects, the error and the log records in their order are
  // those of the general path.
  std::vector<std::string> elements;
  for (int i = 0; i < 20000; ++i) {
    auto m = product_on_client({{"productId", "product-" + std::to_string(i % 11)},
                                {"clientId", "c" + std::to_string(i) + ".domain.example"}});
    if (i % 3 == 0) m = without(m, "ident");
    if (i % 5 == 0) m = product_on_client({{"actionResult", Value()}, {"actionSequence", i}});
    elements.push_back(raw_map(m));
  }
  struct Case {
    const char* name;
    size_t at;
    std::string element;
  };
  const std::vector<Case> cases = {
      {"every element flat", 0, elements[0]},
      {"a warning on the way", 17001,
       raw_map(product_on_client({{"actionProgress", std::string(300, 'y')}}))},
      {"refused near the end", 19998, raw_map(product_on_client({{"clientId", "Not A Host"}}))},
      {"refused after a warning", 19000,
       raw_map(product_on_client(
           {{"actionProgress", std::string(300, 'x')}, {"productVersion", "1 0"}}))},
      {"general path for one element", 16500,
       raw_map(product_on_client({{"actionProgress", Value(std::vector<Value>{Value(1)})}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> body_elements = elements;
    body_elements[c.at] = c.element;
    const std::string body = raw_array(body_elements);
    EXPECT_EQ(outcome_and_log(direct(body)), outcome_and_log(general(body)));
  }
}

}  // namespace
}  // namespace zorv::model
