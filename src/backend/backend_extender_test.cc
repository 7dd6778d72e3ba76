#include "backend/backend_extender.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend/backend_manager.h"
#include "backend/memory_backend.h"
#include "backend/test_stack.h"

namespace zorv::backend {
namespace {

ExtensionMethod constant(const std::string& name, Value value) {
  return {make_descriptor(name, {}), [value](BackendExtender&, CallArgs&) { return value; }};
}

// Compiled extension units the test's extension files select.
void register_test_units() {
  registerExtensionUnit("first_same", [](const Map&) {
    return ExtensionMethods{constant("ext_same", "first"), constant("ext_only_first", 1)};
  });
  registerExtensionUnit(
      "second_same", [](const Map&) { return ExtensionMethods{constant("ext_same", "second")}; });
  registerExtensionUnit("greeting", [](const Map& params) {
    const Value* word = params.get("word");
    std::string greeting = word ? word->as_string() : "hello";
    MethodDescriptor hidden = make_descriptor("ext_greetingWord", {});
    no_export(hidden);
    return ExtensionMethods{
        {hidden, [greeting](BackendExtender&, CallArgs&) { return Value(greeting); }},
        // Reaches the hidden method and the stack below through the extender.
        {make_descriptor("ext_greet", {{"name"}}), [](BackendExtender& self, CallArgs& args) {
           std::string word = self.call("ext_greetingWord").as_string();
           size_t hosts = self.call("host_getIdents").as_list().size();
           return Value(word + " " + args[0].as_string() + " of " + std::to_string(hosts));
         }}};
  });
}

std::string layers(const Backend* backend) {
  std::string out;
  while (backend) {
    out += (out.empty() ? "" : ">") + backend->class_name();
    if (auto* e = dynamic_cast<const ExtendedBackend*>(backend)) {
      backend = e->backend().get();
    } else if (auto* a = dynamic_cast<const BackendAccessControl*>(backend)) {
      backend = a->backend().get();
    } else {
      backend = nullptr;
    }
  }
  return out;
}

// Configuration trees written by the test: dispatch rules over one in-memory
// store, backend files and extension directories.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-manager-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    register_test_units();
    for (const char* sub : {"backends", "extend.d", "extend.d/team", "none"})
      std::filesystem::create_directory(dir + "/" + sub);
    write("dispatch.conf", ".* : memory\n");
    write("backends/memory.conf",
          "module = \"Memory\"\nconfig = {\"depotId\": \"d1.dom.tld\", "
          "\"auditHardwareConfigFile\": \"" +
              hardware_config_file() + "\"}\n");
    write("backends/hostcontrol.conf",
          "module = \"HostControl\"\nconfig = {\"hostRpcTimeout\": 7}\n");
    write("extend.d/10_first.conf",
          "# units of the first file\nfirst_same\ngreeting = {'word': 'Hi'}\n");
    write("extend.d/20_second.conf", "\nsecond_same\n");
    write("extend.d/README", "not an extension: no .conf ending\n");
    write("extend.d/team/10_team.conf", "greeting = {\"word\": \"Hey\"}\n");
    registerBackendKind("Memory", [](const Map& options, Backend* context) -> BackendPtr {
      return std::make_shared<MemoryBackend>(options, context);
    });
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& file, const std::string& text) {
    std::ofstream(dir + "/" + file) << text;
  }
  Map options(Map more = {}) {
    Map o{{"dispatchConfigFile", dir + "/dispatch.conf"},
          {"backendConfigDir", dir + "/backends"},
          {"extensionConfigDir", dir + "/extend.d"}};
    for (const auto& [k, v] : more) o.set(k, v);
    return o;
  }
  std::string dir;
};

TEST_F(ManagerTest, ExtensionFilesBecomeMethodsInNameOrder) {
  BackendManager manager(options());
  EXPECT_EQ(layers(&manager),
            "BackendManager>BackendExtender>HostControlSafeBackend>HostControlBackend>"
            "ExtendedConfigDataBackend>BackendDispatcher");
  manager.call("host_createZorvClient", {{"id", "c1.dom.tld"}});
  // The later file wins; a method only the first file defines stays.
  EXPECT_EQ(manager.call("ext_same").repr(), "'second'");
  EXPECT_EQ(manager.call("ext_only_first").repr(), "1");
  EXPECT_EQ(manager.call("ext_greet", {{"name", "Ann"}}).repr(), "'Hi Ann of 1'");
  // Marked no_export: callable by other extension methods only.
  EXPECT_FALSE(manager.has_method("ext_greetingWord"));

  BackendManager keep_first(options({{"extensionReplaceMethods", false}}));
  EXPECT_EQ(keep_first.call("ext_same").repr(), "'first'");
}

TEST_F(ManagerTest, ExtensionFaultsStopTheConstruction) {
  std::filesystem::create_directory(dir + "/bad");
  write("bad/10_code.conf", "def ext_run(self):\n    import os\n");
  std::filesystem::create_directory(dir + "/unknown");
  write("unknown/10_unknown.conf", "no_such_unit\n");
  std::filesystem::create_directory(dir + "/params");
  write("params/10_params.conf", "greeting = ['not', 'a', 'dict']\n");
  struct Case {
    std::string extension_dir, error;
  } cases[] = {
      {dir + "/missing", "BackendConfigurationError: Failed to read extensions from '" + dir +
                             "/missing': No extensions loaded: extension directory " + dir +
                             "/missing does not exist"},
      // Program text is never run: a file is data that names compiled units.
      {dir + "/bad", "BackendConfigurationError: Failed to read extensions from '" + dir +
                         "/bad': Error reading file '" + dir +
                         "/bad/10_code.conf': line 1: not an extension unit: def ext_run(self):"},
      {dir + "/unknown", "BackendConfigurationError: Failed to read extensions from '" + dir +
                             "/unknown': Error reading file '" + dir +
                             "/unknown/10_unknown.conf': Unknown extension unit 'no_such_unit'"},
      {dir + "/params", "BackendConfigurationError: Failed to read extensions from '" + dir +
                            "/params': Error reading file '" + dir +
                            "/params/10_params.conf': line 1: parameters of unit 'greeting' have "
                            "to be a dict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension_dir);
    EXPECT_EQ(error_of([&] {
                BackendManager(options({{"extensionConfigDir", c.extension_dir}}));
              }),
              c.error);
  }
  auto store = std::make_shared<MemoryBackend>(Map{{"depotId", "d1.dom.tld"}});
  EXPECT_EQ(error_of([&] { BackendExtender(store, {}); }),
            "TypeError: BackendExtender needs instance of ExtendedBackend , BackendDispatcher or "
            "BackendAccessControl as backend, got MemoryBackend");
}

TEST_F(ManagerTest, ExtensionClassMethodsReplaceTheStacksOwn) {
  MethodDescriptor doc = make_descriptor("host_getIdents", {{"returnType", "str"}}, "filter",
                                         std::string("documented"));
  registerExtensionClass(
      "TestExtensions",
      {{doc, [](BackendExtender&, CallArgs&) { return Value("from the class"); }},
       {make_descriptor("ext_classHosts", {}),
        [](BackendExtender& self, CallArgs&) { return self.call("host_getObjects"); }},
       {make_descriptor("_ext_private", {}), [](BackendExtender&, CallArgs&) { return Value(); }}});
  BackendManager manager(
      options({{"extensionConfigDir", ""}, {"extensionClass", "TestExtensions"}}));
  EXPECT_EQ(layers(&manager),
            "BackendManager>BackendExtender>HostControlSafeBackend>HostControlBackend>"
            "ExtendedConfigDataBackend>BackendDispatcher");
  EXPECT_EQ(manager.call("host_getIdents").repr(), "'from the class'");
  EXPECT_FALSE(manager.methods().find("host_getIdents")->descriptor.doc.has_value());
  EXPECT_EQ(manager.call("ext_classHosts").repr(), "[]");
  EXPECT_FALSE(manager.has_method("_ext_private"));
  EXPECT_EQ(error_of([&] {
              BackendManager(options({{"extensionClass", "NoSuchClass"}}));
            }),
            "BackendConfigurationError: Extension class 'NoSuchClass' is not registered");
}

TEST_F(ManagerTest, OptionsMergeWithTheDefaults) {
  auto keys = [](const Map& m) {
    std::string out;
    for (const auto& [k, v] : m) out += (out.empty() ? "" : ",") + k + "=" + v.repr();
    return out;
  };
  struct Case {
    Map given;
    std::string merged;
  } cases[] = {
      {{},
       "dispatchConfigFile='/etc/zorv/backendManager/dispatch.conf',backendConfigDir='/etc/zorv/"
       "backends',extensionConfigDir='/etc/zorv/backendManager/extend.d',depotBackend=False,"
       "hostControlBackend=True,hostControlSafeBackend=True"},
      // A default replaced by a name in capitals keeps its name and place.
      {{{"extend", true}, {"BACKENDCONFIGDIR", "/b"}},
       "dispatchConfigFile='/etc/zorv/backendManager/dispatch.conf',backendConfigDir='/b',"
       "extensionConfigDir='/etc/zorv/backendManager/extend.d',depotBackend=False,"
       "hostControlBackend=True,hostControlSafeBackend=True,extend=True"},
      // An option named exactly "backend" leaves every default out.
      {{{"backend", "jsonrpc"}, {"x", 1}}, "backend='jsonrpc',x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(BackendManager::merge_options(c.given)), c.merged);
}

TEST_F(ManagerTest, LayersFollowTheSwitches) {
  std::string acl = dir + "/acl.conf";
  write("acl.conf", ".*: all\n");
  registerAccessControlClass(
      "NamedAccessControl", [](BackendPtr backend, const Map& options, AccessControlSetup setup) {
        return std::make_shared<BackendAccessControl>(backend, options, setup);
      });
  struct Case {
    Map options;
    std::string layers;
  } cases[] = {
      {options({{"aclFile", acl}}),
       "BackendManager>BackendExtender>BackendAccessControl>HostControlSafeBackend>"
       "HostControlBackend>ExtendedConfigDataBackend>BackendDispatcher"},
      // A later `extend` overrides the switch the extension directory set.
      {options({{"extend", false}}),
       "BackendManager>BackendExtender>HostControlSafeBackend>HostControlBackend>"
       "BackendDispatcher"},
      {options({{"extensionConfigDir", ""}, {"extend", true}, {"acl", Value::list()}}),
       "BackendManager>HostControlSafeBackend>HostControlBackend>ExtendedConfigDataBackend>"
       "BackendDispatcher"},
      // The host-control layers are on by default; the depot layer's own
      // test is with the server layers.
      {options({{"extensionConfigDir", ""},
                {"extend", true},
                {"hostControlBackend", false},
                {"hostControlSafeBackend", "false"}}),
       "BackendManager>ExtendedConfigDataBackend>BackendDispatcher"},
      {options({{"extensionConfigDir", ""},
                {"hostControlSafeBackend", false},
                {"accessControlClass", "NamedAccessControl"},
                {"aclFile", acl}}),
       "BackendManager>BackendAccessControl>HostControlBackend>BackendDispatcher"},
      // One named backend alone: no defaults at all.
      {Map{{"backend", "Memory"}, {"backendConfigDir", dir + "/backends"}},
       "BackendManager>MemoryBackend"},
      // The dispatcher takes the place of a named backend.
      {Map{{"backend", "Memory"},
           {"backendConfigDir", dir + "/backends"},
           {"dispatchConfigFile", dir + "/dispatch.conf"},
           {"extend", true}},
       "BackendManager>ExtendedConfigDataBackend>BackendDispatcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    BackendManager manager(c.options);
    EXPECT_EQ(layers(&manager), c.layers);
    EXPECT_EQ(manager.get_jsonrpc_backend(), nullptr);
  }
  BackendManager named(Map{{"backend", "MEMORY"}, {"backendConfigDir", dir + "/backends"}});
  EXPECT_EQ(named.backend()->name(), "MEMORY");

  write("backends/listconfig.conf", "module = \"Memory\"\nconfig = [1, 2]\n");
  write("backends/textconfig.conf", "module = \"Memory\"\nconfig = \"depotId\"\n");
  write("backends/nomodule.conf", "config = [1, 2]\n");
  struct Failure {
    Map options;
    std::string error;
  } failures[] = {
      {Map{{"backend", "listconfig"}, {"backendConfigDir", dir + "/backends"}},
       "BackendConfigurationError: Bad type for 'config' var in backend config file for "
       "'listconfig': has to be dict"},
      {Map{{"backend", "TextConfig"}, {"backendConfigDir", dir + "/backends"}},
       "BackendConfigurationError: Bad type for 'config' var in backend config file for "
       "'TextConfig': has to be dict"},
      // The module is looked at first.
      {Map{{"backend", "nomodule"}, {"backendConfigDir", dir + "/backends"}},
       "BackendConfigurationError: No module defined in backend config file for 'nomodule'"},
      {options({{"dispatchConfigFile", ""}}),
       "BackendConfigurationError: Neither backend nor dispatch config given"},
      {Map{{"backend", "my.backend"}, {"backendConfigDir", dir + "/backends"}},
       "ValueError: Bad backend config name 'my.backend'"},
      {Map{{"backend", "../memory"}, {"backendConfigDir", dir + "/backends"}},
       "ValueError: Bad backend config name '../memory'"},
      {Map{{"backend", "memory"}}, "BackendConfigurationError: Backend config dir not given"},
      {Map{{"backend", "memory"}, {"backendConfigDir", dir + "/nothing"}},
       "BackendConfigurationError: Backend config dir '" + dir + "/nothing' not found"},
      {options({{"accessControlClass", "NoSuchClass"}, {"aclFile", acl}}),
       "BackendConfigurationError: Access control class 'NoSuchClass' not registered"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    EXPECT_EQ(error_of([&] { BackendManager(f.options); }), f.error);
  }
}

TEST_F(ManagerTest, LayerConfigurationOverlaysTheOptions) {
  Map base{{"hostRpcTimeout", 15}, {"username", "u"}};
  Map merged =
      BackendManager::layer_options(base, dir + "/backends", "hostcontrol", "HostControlBackend");
  EXPECT_EQ(merged.get("hostRpcTimeout")->repr(), "7");
  EXPECT_EQ(merged.get("username")->repr(), "'u'");
  // A config that is no map is refused like a missing file.
  write("backends/listed.conf", "config = [[\"hostRpcTimeout\", 3]]\n");
  EXPECT_EQ(BackendManager::layer_options(base, dir + "/backends", "listed", "HostControlBackend")
                .get("hostRpcTimeout")
                ->repr(),
            "15");
  // A missing file is logged; the options stay as they were.
  EXPECT_EQ(BackendManager::layer_options(base, dir + "/none", "hostcontrol", "HostControlBackend")
                .get("hostRpcTimeout")
                ->repr(),
            "15");
}

TEST_F(ManagerTest, FactoryJoinsTheExtensionPath) {
  write("admins.acl", ".*: sys_group(zorvadmin)\n");
  class Admin : public AuthModule {
   public:
    std::shared_ptr<AuthModule> get_instance() override { return std::make_shared<Admin>(); }
    void authenticate(const std::string&, const std::string& password) override {
      if (password != "pw") throw ValueError("bad login");
    }
    std::set<std::string> get_groupnames(const std::string&) override { return {"zorvadmin"}; }
    std::string get_admin_groupname() const override { return "zorvadmin"; }
    std::set<std::string> get_read_only_groupnames() const override { return {}; }
  };
  auto make = [&](std::vector<std::string> postpath) {
    return backendManagerFactory("admin", "pw", dir + "/dispatch.conf", dir + "/backends",
                                 dir + "/extend.d", dir + "/admins.acl", "", postpath,
                                 AccessControlSetup{std::make_shared<Admin>()});
  };
  EXPECT_EQ(make({})->call("ext_greet", {{"name", "Ann"}}).repr(), "'Hi Ann of 0'");
  auto team = make({"extend", "team"});
  EXPECT_EQ(team->call("ext_greet", {{"name", "Ann"}}).repr(), "'Hey Ann of 0'");
  EXPECT_FALSE(team->has_method("ext_same"));
  for (const char* bad : {"../x", "a/b", "a.b", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of([&] {
                make({"extend", bad});
              }),
              std::string("ValueError: Extension config path '") + bad + "' refused");
  }
}

}  // namespace
}  // namespace zorv::backend
