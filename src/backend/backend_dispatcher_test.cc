#include "backend/backend_dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

// A backend kind whose methods come from its configuration: each listed
// method returns the configured result (or its backend name in a list).
class ProbeBackend : public Backend {
 public:
  ProbeBackend(const Map& options, Backend* context) : Backend(options, context) {
    add_backend_methods();
    const Value* result = options.get("result");
    Value fixed = result ? *result : Value();
    if (const Value* names = options.get("methods")) {
      for (const auto& m : names->as_list()) {
        std::string own = name();
        methods_.set(make_descriptor(m.as_string(), {{"attributes", Value::list()}}, "filter"),
                     [fixed, own](CallArgs& args) {
                       if (fixed.is_string() && fixed.as_string() == "fail")
                         throw BackendIOError("failed in " + own);
                       if (!fixed.is_null() || !args.keywords.empty()) return fixed;
                       return Value::list({own});
                     });
      }
    }
  }
  std::string class_name() const override { return "ProbeBackend"; }
};

struct TempDir {
  TempDir() {
    char name[] = "/tmp/zorv-dispatch-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(path + "/" + file) << text;
  }
  std::string path;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerBackendKind("Probe", [](const Map& options, Backend* context) -> BackendPtr {
      return std::make_shared<ProbeBackend>(options, context);
    });
    // Comment lines, blank lines and a value spread over several lines.
    dir.write("a.conf",
              "# the first probe\n\nmodule = \"Probe\"\nconfig = {\n  \"name\": \"a\",\n"
              "  \"methods\": [\"a_ping\", \"config_getObjects\", \"host_getIdents\"]\n}\n");
    dir.write("b.conf",
              "module = \"Probe\"\nconfig = {\"name\": \"b\", \"methods\": [\"config_getObjects\", "
              "\"host_getObjects\", \"host_getIdents\", \"b_ping\"]}\n");
  }
  std::shared_ptr<BackendDispatcher> make(const Value& rules, Map more = {}) {
    more.set("dispatchConfig", rules);
    more.set("backendConfigDir", dir.path);
    return std::make_shared<BackendDispatcher>(more);
  }
  TempDir dir;
};

Value rule(const char* pattern, std::initializer_list<Value> names) {
  return Value::list({pattern, Value::list(names)});
}

TEST_F(DispatcherTest, RoutesByPrefixThenFirstMatchingRuleAndMergesResults) {
  auto d = make(Value::list({rule("^host_.*", {"a"}), rule(".*", {"a", "b"})}));
  EXPECT_EQ(d->dispatcher_getBackendNames(), (std::vector<std::string>{"a", "b"}));
  // The first matching rule decides, even when its backend lacks the method.
  EXPECT_FALSE(d->has_method("host_getObjects"));
  EXPECT_EQ(d->call("host_getIdents").repr(), "['a']");
  // Two lists are concatenated in backend order.
  EXPECT_EQ(d->call("config_getObjects").repr(), "['a', 'b']");
  // A name starting with a loaded backend's name goes to it alone.
  EXPECT_EQ(d->call("b_ping").repr(), "['b']");
  EXPECT_EQ(d->call("a_ping").repr(), "['a']");
  // Names no backend serves are not part of the vocabulary.
  EXPECT_FALSE(d->has_method("product_getObjects"));
  EXPECT_TRUE(d->has_method("dispatcher_getConfig"));
  EXPECT_EQ(d->call("dispatcher_getConfig").repr(), "[('^host_.*', ['a']), ('.*', ['a', 'b'])]");
  EXPECT_FALSE(d->is_extended_config_data_backend());
}

TEST_F(DispatcherTest, MergeRules) {
  struct Case {
    Value a, b;
    const char* expected;
  } cases[] = {
      {Value(), Value::map({{"x", 1}}), "{'x': 1}"},
      {Value::map({{"x", 1}, {"y", 1}}), Value::map({{"x", 2}}), "{'x': 2, 'y': 1}"},
      {Value::list({1}), Value::list({2, 3}), "[1, 2, 3]"},
      {Value::tuple({1}), Value::tuple({2}), "(1, 2)"},
      {Value::set({1, 2}), Value::set({2, 3}), "{1, 2, 3}"},
      {Value(3), Value(), "3"},
      {Value(3), Value("x"), "'x'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mergeDispatchResults(c.a, c.b).repr(), c.expected) << c.a.repr() << " " << c.b.repr();
}

TEST_F(DispatcherTest, AnErrorEndsTheCallWithoutPartialResult) {
  dir.write("c.conf",
            "module = \"Probe\"\nconfig = {\"name\": \"c\", \"result\": \"fail\", \"methods\": "
            "[\"config_getObjects\"]}\n");
  auto d = make(Value::list({rule(".*", {"c", "a"})}));
  EXPECT_EQ(error_of([&] { d->call("config_getObjects"); }), "BackendIOError: failed in c");
}

TEST_F(DispatcherTest, IgnoredModulesFallBackToTheOtherBackends) {
  dir.write("m.conf", "module = \"Other\"\nconfig = {}\n");
  auto d = make(Value::list({rule(".*", {"m", "b"})}),
                {{"dispatchIgnoreModules", Value::list({"Other"})}});
  EXPECT_EQ(d->dispatcher_getBackendNames(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(d->call("host_getObjects").repr(), "['b']");
}

TEST_F(DispatcherTest, ConfigurationFaults) {
  dir.write("list.conf", "module = \"Probe\"\nconfig = [1, 2]\n");
  dir.write("nomodule.conf", "config = {}\n");
  dir.write("code.conf", "import os\nmodule = \"Probe\"\n");
  dir.write("unknown.conf", "module = \"Nowhere\"\n");
  dir.write("broken.conf", "module = \"Probe\"\nconfig = {\"name\": \n");
  const std::string d = dir.path;
  struct Case {
    Value rules;
    std::string expected;
  } cases[] = {
      {Value::list(), "BackendConfigurationError: Dispatcher not configured"},
      {Value::list({rule(".*", {"list"})}),
       "BackendConfigurationError: Bad type for config var in backend config file '" + d +
           "/list.conf', has to be dict"},
      {Value::list({rule(".*", {"nomodule"})}),
       "BackendConfigurationError: No module defined in backend config file '" + d +
           "/nomodule.conf'"},
      {Value::list({rule(".*", {"missing"})}),
       "BackendConfigurationError: Backend config file '" + d + "/missing.conf' not found"},
      {Value::list({rule(".*", {"a", ""})}),
       "BackendConfigurationError: Bad dispatcher config: .* has empty target backend: a, "},
      {Value::list({rule(".*", {"code"})}),
       "BackendConfigurationError: Failed to load backend config file '" + d +
           "/code.conf': line 1 is no assignment of module or config"},
      {Value::list({rule(".*", {"unknown"})}),
       "BackendConfigurationError: No backend class registered for module 'Nowhere' (backend "
       "config file '" +
           d + "/unknown.conf')"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { make(c.rules); }), c.expected) << c.rules.repr();
  EXPECT_NE(error_of([&] {
              make(Value::list({rule(".*", {"broken"})}));
            }).find("Failed to load backend config file"),
            std::string::npos);
  EXPECT_EQ(error_of([&] {
              BackendDispatcher({{"dispatchConfig", Value::list({rule(".*", {"a"})})}});
            }),
            "BackendConfigurationError: Backend config dir not given");
  EXPECT_EQ(
      error_of([&] {
        BackendDispatcher({{"dispatchConfigFile", d + "/none.conf"}, {"backendConfigDir", d}});
      }),
      "BackendConfigurationError: Dispatch config file '" + d + "/none.conf' not found");
}

TEST_F(DispatcherTest, BackendFilesAreJsonAndOlderLiteralFilesStillLoad) {
  dir.write("j.conf",
            "module = \"Probe\"\nconfig = {\"methods\": [\"j_ping\"],\n  \"result\": "
            "{\"verifyServerCert\": false, \"connectOnInit\": true, \"proxyUrl\": null}}\n");
  dir.write("p.conf",
            "module = 'Probe'\nconfig = {'methods': ['p_ping'], 'result': {'verifyServerCert': "
            "False, 'connectOnInit': True, 'proxyUrl': None}}\n");
  auto d = make(Value::list({rule("^j_", {"j"}), rule("^p_", {"p"})}));
  const std::string expected =
      "{'verifyServerCert': False, 'connectOnInit': True, 'proxyUrl': None}";
  EXPECT_EQ(d->call("j_ping").repr(), expected);
  EXPECT_EQ(d->call("p_ping").repr(), expected);

  struct Case {
    std::string text;
    std::string config;  // repr, or the error
  } cases[] = {
      // JSON's own escapes: "\/" is a slash, a surrogate pair one character.
      {"config = {\"url\": \"https:\\/\\/h\", \"s\": \"\\ud834\\udd1e\"} # note\n",
       "{'url': 'https://h', 's': '\xf0\x9d\x84\x9e'}"},
      {"config = {\"a\": [1, 2.5, -3e2, {}]}", "{'a': [1, 2.5, -300.0, {}]}"},
      {"config = [1, 2]\n", "[1, 2]"},
      {"config = {\"a\": 1} {\"b\": 2}\n",
       "BackendConfigurationError: Failed to load backend config file 'f.conf': unexpected text "
       "after the value of config"},
      {"config = {\"a\": tru}\n",
       "BackendConfigurationError: Failed to load backend config file 'f.conf': bad value for "
       "config: Expecting value: line 1 column 7 (char 6)"},
      {"config = {\"a\": 1\nmodule = \"x\"\n",
       "BackendConfigurationError: Failed to load backend config file 'f.conf': bad value for "
       "config: Expecting ',' delimiter: line 2 column 1 (char 8)"},
      {"config = __import__('os')\n",
       "BackendConfigurationError: Failed to load backend config file 'f.conf': bad value for "
       "config: Expecting value: line 1 column 1 (char 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string parsed;
    std::string error =
        error_of([&] { parsed = parseBackendConfig(c.text, "f.conf").config.repr(); });
    EXPECT_EQ(error.empty() ? parsed : error, c.config);
  }
}

TEST_F(DispatcherTest, ReadsTheDispatchFile) {
  dir.write("dispatch.conf", "# rules\nhost_.* : b\n.* : a, b\n");
  auto d = std::make_shared<BackendDispatcher>(
      Map{{"dispatchConfigFile", dir.path + "/dispatch.conf"}, {"backendConfigDir", dir.path}});
  EXPECT_EQ(d->call("host_getIdents").repr(), "['b']");
  EXPECT_EQ(d->call("config_getObjects").repr(), "['a', 'b']");
  EXPECT_NE(d->text_form().find("dispatchConfigFile='" + dir.path + "/dispatch.conf'"),
            std::string::npos);
}

}  // namespace
}  // namespace zorv::backend
