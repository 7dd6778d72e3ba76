#include "backend/backend.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/coding/json.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

// A backend with the worked examples of the interface description.
class SampleBackend : public Backend {
 public:
  explicit SampleBackend(const Map& options = {}) : Backend(options) {
    add_option_defaults(Map{{"flag", true}, {"level", 1}});
    add_method(make_descriptor("host_getObjects", {{"attributes", Value::list()}}, "filter"),
               [](CallArgs& a) {
                 return Value(Map{{"attributes", a[0]}, {"filter", Value(a.keywords)}});
               });
    MethodDescriptor log_write =
        make_descriptor("log_write",
                        {{"logType", std::nullopt, "str"},
                         {"data"},
                         {"objectId", Value()},
                         {"append", Value(false), "bool"}},
                        std::nullopt, "\n    Writes a log.\n\n      Indented line.\n    ");
    add_method(log_write, [](CallArgs& a) { return Value(a.args); });
    MethodDescriptor hidden = make_descriptor("host_hidden", {});
    add_method(no_export(hidden), [](CallArgs&) { return Value(); });
    add_method(make_descriptor("_private", {}), [](CallArgs&) { return Value(); });
    MethodDescriptor old = make_descriptor("host_old", {{"id"}});
    add_method(deprecated(old, "host_getObjects"), [](CallArgs& a) { return a[0]; });
  }
  std::string class_name() const override { return "SampleBackend"; }
  void backend_exit() override { ++exits; }
  int exits = 0;
};

Value record(const Backend& b, const std::string& name) {
  Value records = describeInterface(b);
  for (const Value& r : records.as_list())
    if (r.get("name")->as_string() == name) return r;
  return Value();
}

TEST(BackendTest, InterfaceRecordsOfTheWorkedExamples) {
  SampleBackend b;
  EXPECT_EQ(
      coding::json_encode(record(b, "host_getObjects")),
      R"({"name":"host_getObjects","params":["*attributes","**filter"],"args":["self","attributes"],)"
      R"("varargs":null,"keywords":"filter","defaults":[[]],"deprecated":false,)"
      R"("alternative_method":null,"doc":null,"annotations":{}})");
  EXPECT_EQ(
      coding::json_encode(record(b, "log_write")),
      R"({"name":"log_write","params":["logType","data","*objectId","*append"],)"
      R"("args":["self","logType","data","objectId","append"],"varargs":null,"keywords":null,)"
      R"("defaults":[null,false],"deprecated":false,"alternative_method":null,)"
      R"("doc":"Writes a log.\n\n  Indented line.\n","annotations":{"logType":"str","append":"bool"}})");
  EXPECT_EQ(
      coding::json_encode(record(b, "host_old")),
      R"({"name":"host_old","params":["id"],"args":["self","id"],"varargs":null,"keywords":null,)"
      R"("defaults":null,"deprecated":true,"alternative_method":"host_getObjects","doc":null,"annotations":{}})");
  std::vector<std::string> names;
  Value records = describeInterface(b);
  for (const Value& r : records.as_list()) names.push_back(r.get("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"backend_exit", "backend_getInterface",
                                             "backend_getOptions", "backend_setOptions",
                                             "host_getObjects", "host_old", "log_write"}));
  EXPECT_EQ(b.call("backend_getInterface"), describeInterface(b));
}

TEST(BackendTest, SignatureAndArgumentTexts) {
  SampleBackend b;
  EXPECT_EQ(get_function_signature_and_args(b.methods().find("host_getObjects")->descriptor),
            std::make_pair(std::string("attributes=[], **filter"),
                           std::string("attributes=attributes, **filter")));
  EXPECT_EQ(
      get_function_signature_and_args(b.methods().find("log_write")->descriptor),
      std::make_pair(std::string("logType: str, data, objectId=None, append: bool = False"),
                     std::string("logType=logType, data=data, objectId=objectId, append=append")));
}

TEST(BackendTest, CallsBindNamedAndPositionalArguments) {
  SampleBackend b;
  EXPECT_EQ(b.call("host_getObjects", Map{{"id", "a"}}),
            Value(Map{{"attributes", Value::list()}, {"filter", Value(Map{{"id", "a"}})}}));
  EXPECT_EQ(b.call("log_write", {Value("t"), Value("d")}, Map{{"append", true}}),
            Value::list({"t", "d", Value(), true}));
  try {
    b.call("log_write", Map{{"logType", "t"}});
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(e.message(), "log_write() missing 1 required positional argument: 'data'");
  }
  EXPECT_THROW(b.call("no_such_method"), AttributeError);
}

TEST(BackendTest, OptionsNameAndTextForm) {
  SampleBackend named(Map{{"NAME", "main"}, {"UserName", "u"}, {"unknown", 1}});
  EXPECT_EQ(named.text_form(), "<SampleBackend(name='main')>");
  EXPECT_EQ(named.username(), "u");
  EXPECT_EQ(SampleBackend().text_form(), "<SampleBackend()>");

  SampleBackend b;
  b.backend_setOptions(Value(Map{{"flag", "yes"}, {"Level", 5}, {"nosuch", 1}, {"level", 3}}));
  EXPECT_EQ(Value(b.backend_getOptions()), Value(Map{{"flag", true}, {"level", 3}}));
  b.backend_setOptions(Value(Map{{"flag", false}, {"level", 2.5}}));  // a float is no int
  EXPECT_EQ(Value(b.backend_getOptions()), Value(Map{{"flag", false}, {"level", 3}}));
  b.backend_setOptions(Value());
  EXPECT_THROW(b.backend_setOptions(Value("x")), ValueError);

  BackendOptions options(Map{{"a", 1}}, Map{{"b", 2}});
  EXPECT_TRUE(options.contains("a"));
  EXPECT_FALSE(options.contains("b"));
  EXPECT_EQ(options.get("b"), Value(2));
  EXPECT_THROW(options.get("c"), KeyError);
  EXPECT_EQ(Value(options.items()), Value(Map{{"a", 1}, {"b", 2}}));
  Map shared{{"a", 7}};
  BackendOptions provided(Map{{"a", 1}}, [&shared]() -> Map& { return shared; });
  EXPECT_EQ(provided.get("a"), Value(7));
  provided.set("a", 8);
  EXPECT_EQ(shared.at("a"), Value(8));
}

TEST(BackendTest, ScopedUseExitsAlsoOnError) {
  SampleBackend b;
  { BackendScope scope(b); }
  EXPECT_EQ(b.exits, 1);
  EXPECT_THROW(
      {
        BackendScope scope(b);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_EQ(b.exits, 2);
}

class Wrapper : public ExtendedBackend {
 public:
  Wrapper(BackendPtr backend, bool overwrite) : ExtendedBackend(std::move(backend), overwrite) {
    add_option_defaults(Map{{"outer", 1}});
    add_method(make_descriptor("log_write", {{"logType"}}), [](CallArgs&) { return Value("own"); });
  }
  Value _executeMethod(const std::string& method, CallArgs& args) override {
    calls.push_back(method);
    return ExtendedBackend::_executeMethod(method, args);
  }
  std::vector<std::string> calls;
};

TEST(ExtendedBackendTest, ForwardsPublicMethodsWithTheirDescriptors) {
  auto inner = std::make_shared<SampleBackend>();
  Wrapper w(inner, /*overwrite=*/true);
  EXPECT_EQ(&w.context(), inner.get());
  EXPECT_FALSE(w.has_method("_private"));
  EXPECT_FALSE(w.has_method("host_hidden"));
  EXPECT_EQ(describe_method(w.methods().find("host_old")->descriptor),
            describe_method(inner->methods().find("host_old")->descriptor));
  EXPECT_EQ(w.call("host_old", Map{{"id", "x"}}), Value("x"));
  EXPECT_EQ(w.calls, std::vector<std::string>{"host_old"});
  EXPECT_EQ(w.call("log_write", Map{{"logType", "t"}}), Value("own"));
  // Own backend_ methods win: the options overlay both layers.
  EXPECT_EQ(w.call("backend_getOptions"), Value(Map{{"outer", 1}, {"flag", true}, {"level", 1}}));
  w.call("backend_setOptions", Map{{"options", Value(Map{{"flag", false}, {"outer", 2}})}});
  EXPECT_EQ(inner->backend_getOptions().at("flag"), Value(false));
  w.call("backend_exit");
  EXPECT_EQ(inner->exits, 1);
  EXPECT_EQ(w._get_backend_dispatcher(), nullptr);
}

TEST(ExtendedBackendTest, WithoutOverwriteForwardedMethodsReplaceOwnOnes) {
  auto inner = std::make_shared<SampleBackend>();
  Wrapper w(inner, /*overwrite=*/false);
  EXPECT_EQ(w.call("log_write", Map{{"logType", "t"}, {"data", "d"}}),
            Value::list({"t", "d", Value(), false}));
  // backend_getOptions is the wrapped backend's alone.
  EXPECT_EQ(w.call("backend_getOptions"), Value(Map{{"flag", true}, {"level", 1}}));
}

}  // namespace
}  // namespace zorv::backend
