// The access layer in the stack a service request gets (factory-built, an
// in-memory store under it, an ACL file): a client host logged in with its
// host key tries every way at other hosts' records, in every form a
// parameter can take, and the stored records are compared before and after
// each call. The same attempts go through a remote backend over JSON-RPC.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "backend/access_control.h"
#include "backend/backend_manager.h"
#include "backend/jsonrpc_backend.h"
#include "backend/memory_backend.h"
#include "backend/object_types.h"
#include "backend/test_stack.h"
#include "foundation/coding/json.h"
#include "foundation/legacy/blowfish.h"
#include "service/test_peers.h"

namespace zorv::backend {
namespace {

const char* const kKey1 = "0123456789abcdef0123456789abcdef";      // c1, the caller
const char* const kKey2 = "fedcba9876543210fedcba9876543210";      // c2
const char* const kDepotKey = "00112233445566778899aabbccddeeff";  // d1
const char* const kNewKey = "99999999999999999999999999999999";
const char* const kMe = "c1.dom.tld";

// Reference data everybody reads; administrators and depot servers may do
// everything; clients act on their own records, some only on some attributes.
const char* const kAcl =
    "# reference data\n"
    "^(config|product|productProperty|productDependency|productOnDepot|group|licenseContract|"
    "softwareLicense|licensePool|softwareLicenseToLicensePool|auditSoftware|"
    "auditSoftwareToLicensePool)_get: all\n"
    "backend_getInterface: all\n"
    "^host_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^configState_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^productOnClient_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^productPropertyState_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^objectToGroup_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^licenseOnClient_update: sys_group(zorvadmin); zorv_depotserver; "
    "self(attributes(!licenseKey))\n"
    "^licenseOnClient_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^softwareLicense_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^auditSoftwareOnClient_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^auditHardwareOnHost_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^user_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^hostControl_: sys_group(zorvadmin); zorv_depotserver; self\n"
    "^log_: sys_group(zorvadmin); zorv_depotserver; self\n"
    ".*: sys_group(zorvadmin); zorv_depotserver\n";

class Admins : public AuthModule {
 public:
  std::shared_ptr<AuthModule> get_instance() override { return std::make_shared<Admins>(); }
  void authenticate(const std::string& username, const std::string& password) override {
    if (username != "alice" || password != "alicepw") throw ValueError("bad login");
  }
  std::set<std::string> get_groupnames(const std::string&) override { return {"zorvadmin"}; }
  std::string get_admin_groupname() const override { return "zorvadmin"; }
  std::set<std::string> get_read_only_groupnames() const override { return {}; }
};

// "Class: message" of a refusal, or the result with objects shown by class
// and ident.
std::string shown(const Value& value) {
  if (value.is_object())
    return "<" + value.as_object()->cls().name + " " + value.as_object()->ident() + ">";
  if (value.is_list()) {
    bool tuple = value.is_list_kind(ListKind::Tuple);
    std::string out = tuple ? "(" : "[";
    for (size_t i = 0; i < value.as_list().size(); ++i)
      out += (i ? ", " : "") + shown(value.as_list()[i]);
    return out + (tuple ? ")" : "]");
  }
  return value.repr();
}

std::string denied(const std::string& method, const std::string& why = "") {
  return "ZorvServicePermissionError: Access to method '" + method + "' denied for user '" + kMe +
         "'" + (why.empty() ? "" : ": " + why);
}

// A value as the caller hands it over: objects are new ones for every call
// (the layers below may change what they are given).
Value fresh_copy(const Value& value) {
  if (value.is_object()) return Value(value.as_object()->clone());
  if (value.is_list()) {
    std::vector<Value> items;
    for (const Value& item : value.as_list()) items.push_back(fresh_copy(item));
    return Value(std::move(items), value.list_kind());
  }
  return value;
}

// The parameter forms of one record: model object, map and JSON text, and a
// list of each for the parameters that take several.
std::vector<std::pair<std::string, Value>> forms(const Map& hash, bool several) {
  const model::ClassInfo& cls = model::get_object_type(hash.at("type").as_string());
  Value object(model::from_hash(cls, Map(hash)));
  Value map(hash);
  Value json(coding::json_encode(Value(hash)));
  std::vector<std::pair<std::string, Value>> out = {
      {"object", object}, {"map", map}, {"JSON text", json}};
  if (several) {
    out.emplace_back("list of objects", Value::list({object}));
    out.emplace_back("list of maps", Value::list({map}));
    out.emplace_back("list of JSON texts", Value::list({json}));
  }
  return out;
}

Map with(Map hash, const Map& more) {
  for (const auto& [key, value] : more) hash.set(key, value);
  return hash;
}

const Map kAudit{{"name", "sw"},
                 {"version", "1.0"},
                 {"subVersion", ""},
                 {"language", "en-US"},
                 {"architecture", "x64"}};

// Records of other hosts (c2 and the depot d1), one per type a client host
// owns records of.
std::vector<Map> others() {
  return {
      {{"type", "ZorvClient"}, {"id", "c2.dom.tld"}, {"zorvHostKey", kNewKey}},
      {{"type", "ZorvDepotserver"}, {"id", "d1.dom.tld"}, {"zorvHostKey", kNewKey}},
      {{"type", "ConfigState"},
       {"configId", "some.flag"},
       {"objectId", "c2.dom.tld"},
       {"values", Value::list({false})}},
      {{"type", "ProductOnClient"},
       {"productId", "prod1"},
       {"productType", "LocalbootProduct"},
       {"clientId", "c2.dom.tld"},
       {"actionRequest", "uninstall"}},
      {{"type", "ProductPropertyState"},
       {"productId", "prod1"},
       {"propertyId", "prop"},
       {"objectId", "d1.dom.tld"},
       {"values", Value::list({"x"})}},
      {{"type", "ObjectToGroup"},
       {"groupType", "HostGroup"},
       {"groupId", "g1"},
       {"objectId", "c2.dom.tld"}},
      {{"type", "LicenseOnClient"},
       {"softwareLicenseId", "sl2"},
       {"licensePoolId", "pool2"},
       {"clientId", "c2.dom.tld"},
       {"licenseKey", "STOLEN"}},
      with(kAudit, {{"type", "AuditSoftwareOnClient"},
                    {"clientId", "c2.dom.tld"},
                    {"licenseKey", "STOLEN"}}),
      {{"type", "AuditHardwareOnHost"},
       {"hostId", "c2.dom.tld"},
       {"hardwareClass", "PCI_DEVICE"},
       {"vendorId", "8086"},
       {"name", "Evil"}},
  };
}

// The caller's own config state and another client's (as JSON text) in one list.
Value own_and_other() {
  return Value::list({Value::map({{"type", "ConfigState"},
                                  {"configId", "some.flag"},
                                  {"objectId", kMe},
                                  {"values", Value::list({true})}}),
                      coding::json_encode(Value(others()[2]))});
}

struct Row {
  std::string what;
  std::string method;
  std::vector<Value> args;
  Map named;
  std::string expected;  // the result as shown(), or the refusal
  std::string changed;   // the stored records that changed, "" for none
};

class AccessStackTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    char name[] = "/tmp/zorv-acl-stack-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    std::filesystem::create_directory(dir + "/backends");
    std::filesystem::create_directory(dir + "/extend.d");
    std::ofstream(dir + "/dispatch.conf") << ".* : memory\n";
    std::ofstream(dir + "/backends/memory.conf") << "module = \"Memory\"\nconfig = {}\n";
    std::ofstream(dir + "/backends/hostcontrol.conf") << "module = \"HostControl\"\nconfig = {}\n";
    std::ofstream(dir + "/acl.conf") << kAcl;
    registerBackendKind("Memory", [this](const Map&, Backend* context) -> BackendPtr {
      store->_setContext(context);
      return store;
    });
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    StackTest::TearDown();
  }

  // A new store with the fixture's records, host keys, the client's hardware
  // address and one-time password, and two users' credentials.
  void fresh() {
    store =
        std::make_shared<MemoryBackend>(Map{{"depotId", "d1.dom.tld"},
                                            {"zorvPasswdFile", dir + "/passwd"},
                                            {"auditHardwareConfigFile", hardware_config_file()}});
    stack = std::make_shared<ExtendedConfigDataBackend>(store);
    store->_setContext(stack.get());
    fill();
    call("host_updateObjects",
         {{"hosts",
           Value::list(
               {Value::map({{"type", "ZorvClient"},
                            {"id", kMe},
                            {"zorvHostKey", kKey1},
                            {"hardwareAddress", "00:11:22:aa:bb:cc"},
                            {"oneTimePassword", "once"}}),
                Value::map({{"type", "ZorvClient"}, {"id", "c2.dom.tld"}, {"zorvHostKey", kKey2}}),
                Value::map({{"type", "ZorvDepotserver"},
                            {"id", "d1.dom.tld"},
                            {"zorvHostKey", kDepotKey}})})}});
    call("user_setCredentials", {{"username", "kovrant"}, {"password", "share"}});
    call("user_setCredentials", {{"username", "root"}, {"password", "rootpw"}});
  }
  std::shared_ptr<BackendManager> make(const std::string& user, const std::string& password) {
    return backendManagerFactory(user, password, dir + "/dispatch.conf", dir + "/backends",
                                 dir + "/extend.d", dir + "/acl.conf", "", {},
                                 AccessControlSetup{std::make_shared<Admins>()});
  }

  // Every stored record by type and ident.
  std::map<std::string, Map> snapshot() {
    std::map<std::string, Map> out;
    for (const ObjectType& type : object_types())
      for (const ObjectPtr& record : object_list(store->call(type.prefix + "_getObjects")))
        out[type.prefix + " " + record->ident()] = record->to_hash();
    return out;
  }
  // "+new; -removed; changed: attribute,attribute".
  static std::string changes(const std::map<std::string, Map>& before,
                             const std::map<std::string, Map>& after) {
    std::string out;
    auto add = [&out](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
    for (const auto& [key, record] : after) {
      auto old = before.find(key);
      if (old == before.end()) {
        add("+" + key);
        continue;
      }
      std::string attributes;
      for (const auto& [name, value] : record) {
        const Value* was = old->second.get(name);
        if (!was || !(*was == value)) attributes += (attributes.empty() ? "" : ",") + name;
      }
      if (!attributes.empty()) add(key + ": " + attributes);
    }
    for (const auto& [key, record] : before)
      if (!after.contains(key)) add("-" + key);
    return out;
  }

  std::string dir;
};

TEST_F(AccessStackTest, AClientReachesOnlyItsOwnRecordsInEveryForm) {
  std::vector<Row> rows;
  const std::string access_denied = "Access denied";
  const std::string only_own = "Only own objects may be named";

  // Other hosts' records through every write family and parameter form.
  for (const Map& other : others()) {
    const ObjectType& type = *find_object_type(
        model::get_object_type(other.at("type").as_string()).backend_method_prefix);
    // (family, takes several objects)
    for (const auto& [family, several] :
         std::vector<std::pair<std::string, bool>>{{"_insertObject", false},
                                                   {"_updateObject", false},
                                                   {"_createObjects", true},
                                                   {"_updateObjects", true},
                                                   {"_deleteObjects", true}})
      for (const auto& [form, value] : forms(other, several))
        rows.push_back({form,
                        type.prefix + family,
                        {value},
                        {},
                        denied(type.prefix + family, access_denied),
                        ""});
    if (type.prefix == "host") continue;
    // An own id under another key the class does not have.
    for (const char* key : {"id", "objectId", "hostId", "clientId"}) {
      if (key == type.host_attribute) continue;
      Map extra = with(other, {{key, kMe}});
      for (const char* family : {"_insertObject", "_updateObjects"})
        rows.push_back({std::string("extra ") + key + " key",
                        type.prefix + family,
                        {Value(extra)},
                        {},
                        denied(type.prefix + family, access_denied),
                        ""});
      rows.push_back({std::string("extra ") + key + " key",
                      type.prefix + "_createObjects",
                      {Value(coding::json_encode(Value(extra)))},
                      {},
                      denied(type.prefix + "_createObjects", access_denied),
                      ""});
    }
  }

  // The ident key names another host than the checked attributes.
  const Map own_host{{"type", "ZorvClient"}, {"id", kMe}, {"zorvHostKey", kNewKey}};
  for (const Value& ident : {Value("c2.dom.tld"), Value::list({"c2.dom.tld"}),
                             Value::map({{"id", "c2.dom.tld"}}), Value("d1.dom.tld")}) {
    Map hash = with(own_host, {{"ident", ident}});
    for (const char* method : {"host_updateObjects", "host_createObjects", "host_insertObject"}) {
      rows.push_back(
          {"ident " + ident.repr(), method, {Value(hash)}, {}, denied(method, access_denied), ""});
      rows.push_back({"ident in JSON " + ident.repr(),
                      method,
                      {Value(coding::json_encode(Value(hash)))},
                      {},
                      denied(method, access_denied),
                      ""});
    }
  }
  rows.push_back({"ident",
                  "configState_updateObjects",
                  {Value::list({Value::map({{"type", "ConfigState"},
                                            {"configId", "some.flag"},
                                            {"objectId", kMe},
                                            {"ident", "some.flag;c2.dom.tld"},
                                            {"values", Value::list({false})}})})},
                  {},
                  denied("configState_updateObjects", access_denied),
                  ""});
  rows.push_back(
      {"ident",
       "productOnClient_updateObjects",
       {Value(coding::json_encode(Value::map({{"type", "ProductOnClient"},
                                              {"productId", "prod1"},
                                              {"productType", "LocalbootProduct"},
                                              {"clientId", kMe},
                                              {"ident", "prod1;LocalbootProduct;c2.dom.tld"},
                                              {"actionRequest", "uninstall"}})))},
       {},
       denied("productOnClient_updateObjects", access_denied),
       ""});
  rows.push_back({"ident",
                  "objectToGroup_deleteObjects",
                  {Value::map({{"type", "ObjectToGroup"},
                               {"groupType", "HostGroup"},
                               {"groupId", "g1"},
                               {"objectId", kMe},
                               {"ident", "HostGroup;g1;c2.dom.tld"}})},
                  {},
                  denied("objectToGroup_deleteObjects", access_denied),
                  ""});

  // A JSON text that is a list is no object of the data layer.
  rows.push_back({"JSON list text",
                  "host_updateObjects",
                  {Value(coding::json_encode(Value::list({Value(own_host)})))},
                  {},
                  denied("host_updateObjects",
                         "'[{\"type\":\"ZorvClient\",\"id\":\"c1.dom.tld\",\"zorvHostKey\":"
                         "\"99999999999999999999999999999999\"}]' is not a <class 'zorv.Host'>"),
                  ""});

  // A mixed list: the caller's own record is written, the other's is not.
  rows.push_back({"own and other",
                  "configState_updateObjects",
                  {own_and_other()},
                  {},
                  "[]",
                  "+configState some.flag;c1.dom.tld"});

  // Every form of idents holds the caller's only.
  for (const auto& [form, expected] :
       std::vector<std::pair<Value, std::string>>{{Value(), "['c1.dom.tld']"},
                                                  {Value("str"), "['c1.dom.tld']"},
                                                  {Value("unicode"), "['c1.dom.tld']"},
                                                  {Value("list"), "[['c1.dom.tld']]"},
                                                  {Value("LIST"), "[['c1.dom.tld']]"},
                                                  {Value("tuple"), "[('c1.dom.tld')]"},
                                                  {Value("dict"), "[{'id': 'c1.dom.tld'}]"},
                                                  {Value("hash"), "[{'id': 'c1.dom.tld'}]"}}) {
    Map named;
    if (!form.is_null()) named.set("returnType", form);
    rows.push_back({"idents " + form.repr(), "host_getIdents", {}, named, expected, ""});
  }
  for (const auto& [method, form, expected] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"configState_getIdents", "unicode", "['clientconfig.depot.id;c1.dom.tld']"},
           {"configState_getIdents", "tuple", "[('clientconfig.depot.id', 'c1.dom.tld')]"},
           {"productOnClient_getIdents", "list", "[['prod1', 'LocalbootProduct', 'c1.dom.tld']]"},
           {"productPropertyState_getIdents", "dict",
            "[{'productId': 'prod1', 'propertyId': 'prop', 'objectId': 'c1.dom.tld'}]"},
           {"objectToGroup_getIdents", "str", "['HostGroup;g1;c1.dom.tld']"},
           {"licenseOnClient_getIdents", "str", "['sl1;pool1;c1.dom.tld']"},
           {"auditSoftwareOnClient_getIdents", "str", "['sw;1.0;;en-US;x64;c1.dom.tld']"},
           {"softwareLicense_getIdents", "str", "['sl1;lc1', 'sl2;lc1']"}}) {
    rows.push_back({"idents " + form, method, {}, {{"returnType", form}}, expected, ""});
  }
  rows.push_back({"idents of another client",
                  "productOnClient_getIdents",
                  {},
                  {{"returnType", "dict"}, {"clientId", "c2.dom.tld"}},
                  "[]",
                  ""});
  rows.push_back({"hashes",
                  "configState_getHashes",
                  {},
                  {},
                  "[{'values': ['d1.dom.tld'], 'configId': 'clientconfig.depot.id', 'objectId': "
                  "'c1.dom.tld', 'type': 'ConfigState'}]",
                  ""});
  rows.push_back({"objects", "host_getObjects", {}, {}, "[<ZorvClient c1.dom.tld>]", ""});

  // Credentials: the depot share user's only, under the client's own key.
  for (const auto& [user, host, expected] : std::vector<std::tuple<Value, Value, std::string>>{
           {Value("root"), Value(kMe),
            denied("user_getCredentials",
                   "A client gets only the depot share user's "
                   "credentials")},
           {Value("KOVRANT"), Value(kMe), "share"},
           {Value(std::string("kovrant\0", 8)), Value(kMe),
            denied("user_getCredentials", "A client gets only the depot share user's credentials")},
           {Value("kovrant"), Value("c2.dom.tld"),
            denied("user_getCredentials",
                   "Credentials are handed to a client only under its own key")},
           {Value("kovrant"), Value(),
            denied("user_getCredentials",
                   "Credentials are handed to a client only under its own key")}}) {
    rows.push_back({"credentials",
                    "user_getCredentials",
                    {},
                    {{"username", user}, {"hostId", host}},
                    expected,
                    ""});
  }
  rows.push_back({"credentials of the default user",
                  "user_getCredentials",
                  {},
                  {{"hostId", kMe}},
                  "share",
                  ""});
  rows.push_back({"nothing names a host",
                  "user_setCredentials",
                  {},
                  {{"username", "root"}, {"password", "mine"}},
                  denied("user_setCredentials", only_own),
                  ""});

  // Options and exit go through the decision.
  rows.push_back({"options", "backend_getOptions", {}, {}, denied("backend_getOptions"), ""});
  rows.push_back({"options",
                  "backend_setOptions",
                  {},
                  {{"options", Value::map({{"returnObjectsOnUpdateAndCreate", true}})}},
                  denied("backend_setOptions"),
                  ""});
  rows.push_back({"exit", "backend_exit", {}, {}, denied("backend_exit"), ""});

  // A client stays a client.
  rows.push_back({"typed create of a depot server",
                  "host_createZorvDepotserver",
                  {},
                  {{"id", kMe}},
                  denied("host_createZorvDepotserver", access_denied),
                  ""});
  rows.push_back({"typed create of a config server",
                  "host_createZorvConfigserver",
                  {},
                  {{"id", kMe}, {"isMasterDepot", true}},
                  denied("host_createZorvConfigserver", access_denied),
                  ""});
  for (const char* method : {"host_insertObject", "host_updateObject"})
    for (const auto& [form, value] :
         forms({{"type", "ZorvDepotserver"}, {"id", kMe}, {"isMasterDepot", true}}, false))
      rows.push_back({"own id as a depot server, " + form,
                      method,
                      {value},
                      {},
                      denied(method, access_denied),
                      ""});
  for (const char* method : {"host_createObjects", "host_updateObjects"})
    rows.push_back({"own id as a depot server",
                    method,
                    {Value::list({Value::map({{"type", "ZorvDepotserver"}, {"id", kMe}})})},
                    {},
                    denied(method, access_denied),
                    ""});
  rows.push_back({"own id without a class",
                  "host_updateObjects",
                  {Value::map({{"id", kMe}, {"description", "x"}})},
                  {},
                  denied("host_updateObjects", access_denied),
                  ""});
  rows.push_back(
      {"own record",
       "host_updateObjects",
       {Value::list({Value::map({{"type", "ZorvClient"}, {"id", kMe}, {"description", "mine"}})})},
       {},
       "[]",
       "host c1.dom.tld: description"});
  rows.push_back({"own record in JSON",
                  "host_updateObject",
                  {Value(coding::json_encode(
                      Value::map({{"type", "ZorvClient"}, {"id", kMe}, {"notes", "mine"}})))},
                  {},
                  "None",
                  "host c1.dom.tld: notes"});
  rows.push_back({"typed create of a new client",
                  "host_createZorvClient",
                  {},
                  {{"id", "c9.dom.tld"}},
                  denied("host_createZorvClient", only_own),
                  ""});

  // Renames name hosts in both ids.
  rows.push_back({"rename to a new id",
                  "host_renameZorvClient",
                  {},
                  {{"id", kMe}, {"newId", "c9.dom.tld"}},
                  denied("host_renameZorvClient", only_own),
                  ""});
  rows.push_back({"rename of another client",
                  "host_renameZorvClient",
                  {},
                  {{"id", "c2.dom.tld"}, {"newId", kMe}},
                  denied("host_renameZorvClient", only_own),
                  ""});
  rows.push_back({"rename of a depot",
                  "host_renameZorvDepotserver",
                  {},
                  {{"oldId", "d1.dom.tld"}, {"newId", "d9.dom.tld"}},
                  denied("host_renameZorvDepotserver", only_own),
                  ""});

  // Values by host: the caller's own, and only when it names itself.
  rows.push_back({"own config values",
                  "configState_getValues",
                  {},
                  {{"object_ids", Value::list({kMe})}, {"with_defaults", false}},
                  "{'c1.dom.tld': {'clientconfig.depot.id': ['d1.dom.tld']}}",
                  ""});
  rows.push_back({"config values of another client",
                  "configState_getValues",
                  {},
                  {{"object_ids", Value::list({kMe, "c2.dom.tld"})}},
                  denied("configState_getValues", only_own),
                  ""});
  rows.push_back({"config values of every host",
                  "configState_getValues",
                  {},
                  {},
                  denied("configState_getValues", only_own),
                  ""});
  rows.push_back({"own property values",
                  "productPropertyState_getValues",
                  {},
                  {{"object_ids", Value::list({kMe})}, {"with_defaults", false}},
                  "{'c1.dom.tld': {'prod1': {'prop': ['a']}}}",
                  ""});
  rows.push_back({"property values of the depot",
                  "productPropertyState_getValues",
                  {},
                  {{"object_ids", Value::list({"d1.dom.tld"})}},
                  denied("productPropertyState_getValues", only_own),
                  ""});

  // Ids of other hosts, all hosts, or in another spelling.
  for (const Value& id :
       {Value("c2.dom.tld"), Value(), Value::list(), Value("C1.DOM.TLD"), Value("c1.dom.tld."),
        Value(std::string("c1.dom.tld\0", 11)), Value::list({kMe, "c2.dom.tld"})})
    rows.push_back({"host id " + id.repr(),
                    "host_delete",
                    {},
                    {{"id", id}},
                    denied("host_delete", only_own),
                    ""});
  for (const auto& [method, named] : std::vector<std::pair<std::string, Map>>{
           {"configState_delete", {{"configId", "some.flag"}, {"objectId", "c2.dom.tld"}}},
           {"productOnClient_delete", {{"productId", "prod1"}, {"clientId", Value()}}},
           {"objectToGroup_delete",
            {{"groupType", "HostGroup"}, {"groupId", "g1"}, {"objectId", "c2.dom.tld"}}},
           {"licenseOnClient_delete",
            {{"softwareLicenseId", "sl2"}, {"licensePoolId", "pool2"}, {"clientId", "c2.dom.tld"}}},
           {"auditHardwareOnHost_delete",
            {{"hostId", "c2.dom.tld"}, {"hardwareClass", "PCI_DEVICE"}}},
           {"auditSoftwareOnClient_setObsolete", {{"clientId", "c2.dom.tld"}}},
           {"auditHardwareOnHost_setObsolete", {{"hostId", Value()}}},
           {"licenseOnClient_getOrCreateObject",
            {{"clientId", "c2.dom.tld"}, {"licensePoolId", "pool2"}}},
           {"configState_create", {{"configId", "some.flag"}, {"objectId", "c2.dom.tld"}}},
           {"productOnClient_create",
            {{"productId", "prod1"},
             {"productType", "LocalbootProduct"},
             {"clientId", "c2.dom.tld"}}},
           {"productPropertyState_create",
            {{"productId", "prod1"}, {"propertyId", "prop"}, {"objectId", "d1.dom.tld"}}},
           {"auditHardwareOnHost_create",
            {{"hostId", "c2.dom.tld"}, {"hardwareClass", "PCI_DEVICE"}}},
           {"hostControl_reachable", {{"hostIds", Value::list({"c2.dom.tld"})}}},
           {"hostControl_reachable", {}},
           {"log_read", {{"logType", "instlog"}, {"objectId", "c2.dom.tld"}}},
           {"softwareLicense_delete", {{"id", kMe}}},
       })
    rows.push_back({"ids", method, {}, named, denied(method, only_own), ""});
  rows.push_back({"no grant",
                  "product_delete",
                  {},
                  {{"productId", "prod1"}, {"productVersion", "1.0"}, {"packageVersion", "1"}},
                  denied("product_delete"),
                  ""});
  rows.push_back({"own typed create",
                  "configState_create",
                  {},
                  {{"configId", "some.flag"}, {"objectId", kMe}, {"values", Value::list({true})}},
                  "[]",
                  "+configState some.flag;c1.dom.tld"});

  // Attribute limits hold for every form.
  for (const auto& [form, value] : forms({{"type", "LicenseOnClient"},
                                          {"softwareLicenseId", "sl1"},
                                          {"licensePoolId", "pool1"},
                                          {"clientId", kMe},
                                          {"licenseKey", "STOLEN"},
                                          {"notes", "mine"}},
                                         true))
    rows.push_back({"limited attributes, " + form,
                    "licenseOnClient_updateObjects",
                    {value},
                    {},
                    "[]",
                    "licenseOnClient sl1;pool1;c1.dom.tld: notes"});

  // Method names are exact.
  for (const char* method :
       {"Host_getObjects", "host_getobjects", " host_getObjects", "host_getObjects "})
    rows.push_back(
        {"method name",
         method,
         {},
         {},
         "AttributeError: 'BackendManager' object has no attribute '" + std::string(method) + "'",
         ""});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.what);
    fresh();
    auto client = make(kMe, kKey1);
    auto before = snapshot();
    std::string got;
    try {
      std::vector<Value> args;
      for (const Value& arg : row.args) args.push_back(fresh_copy(arg));
      Value result = client->call(row.method, args, row.named);
      got = row.method == "user_getCredentials"
                ? legacy::blowfishDecrypt(kKey1, result.as_map().at("password").as_string())
                : shown(result);
    } catch (const Exception& e) {
      got = std::string(e.class_name()) + ": " + e.message();
    }
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(changes(before, snapshot()), row.changed);
  }
}

// What held before keeps holding: only the host key itself (or the
// one-time password, once) logs a host in, in any spelling of its id.
TEST_F(AccessStackTest, OnlyTheHostsOwnKeyLogsItIn) {
  const std::string failed =
      "ZorvServiceAuthenticationError: Authentication of host 'c1.dom.tld' failed "
      "(auth_type=zorv-hostkey)";
  const std::string own = "[<ZorvClient c1.dom.tld>]";
  std::string upper = kKey1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Login {
    std::string user, password, expected;
  } logins[] = {
      {kMe, kKey1, own},
      {"C1.Dom.TLD", kKey1, own},
      {"c1.dom.tld.", kKey1, own},
      {"00:11:22:AA:BB:CC", kKey1, own},
      // Nothing is tried without a password: the session stays anonymous.
      {kMe, "",
       "ZorvServicePermissionError: Access to method 'host_getObjects' denied for user "
       "'None'"},
      {kMe, "   ", failed},
      {kMe, upper, failed},
      {kMe, std::string(kKey1) + ".", failed},
      {kMe, std::string(kKey1) + std::string(1, '\0'), failed},
      {kMe, std::string(kKey1).substr(0, 31), failed},
      {kMe, kKey2, failed},
      {kMe, kDepotKey, failed},
      {"c2.dom.tld", kKey1,
       "ZorvServiceAuthenticationError: Authentication of host 'c2.dom.tld' failed "
       "(auth_type=zorv-hostkey)"},
      {"c9.dom.tld", kKey1,
       "ZorvServiceAuthenticationError: Host 'c9.dom.tld' not found in backend "
       "<HostControlSafeBackend(resolveHostAddress=False, maxConnections=50)> "
       "(auth_type=zorv-hostkey)"},
      {kMe, "once", own},
  };
  for (const auto& login : logins) {
    SCOPED_TRACE(login.user + ":" + login.password);
    fresh();
    std::string got;
    try {
      got = shown(make(login.user, login.password)->call("host_getObjects"));
    } catch (const Exception& e) {
      got = std::string(e.class_name()) + ": " + e.message();
    }
    EXPECT_EQ(got, login.expected);
  }
  // The one-time password works once.
  fresh();
  make(kMe, "once");
  EXPECT_EQ(error_of([&] { make(kMe, "once"); }), failed);
}

// Options and exit: decided like every other method, and an administrator's
// calls reach the layers below the access layer.
TEST_F(AccessStackTest, OptionsAndExitAreDecidedAndReachTheStack) {
  fresh();
  auto admin = make("alice", "alicepw");
  EXPECT_EQ(admin->call("backend_getOptions").as_map().at("returnObjectsOnUpdateAndCreate"),
            Value(false));
  admin->call("backend_setOptions",
              {{"options", Value::map({{"returnObjectsOnUpdateAndCreate", true}})}});
  EXPECT_EQ(admin->call("backend_getOptions").as_map().at("returnObjectsOnUpdateAndCreate"),
            Value(true));
  EXPECT_EQ(shown(admin->call("configState_create",
                              {{"configId", "some.flag"}, {"objectId", "c1.dom.tld"}})),
            "[<ConfigState some.flag;c1.dom.tld>]");
  EXPECT_EQ(shown(admin->call("backend_exit")), "None");
  auto depot = make("d1.dom.tld", kDepotKey);
  EXPECT_EQ(depot->call("backend_getOptions").as_map().at("returnObjectsOnUpdateAndCreate"),
            Value(false));
  auto client = make(kMe, kKey1);
  EXPECT_EQ(error_of([&] {
              client->call("backend_setOptions",
                           {{"options", Value::map({{"returnObjectsOnUpdateAndCreate", true}})}});
            }),
            denied("backend_setOptions"));
}

// "method params" of each request that reached the remote service, objects
// shown by class and ident.
std::string requests(const Value& calls) {
  std::string out;
  for (const Value& call : calls.as_list()) {
    const Value* body = call.as_map().get("body");
    if (!body || !body->is_map()) continue;
    const std::string method = body->as_map().at("method").str();
    if (method == "backend_getInterface") continue;
    std::string params;
    std::function<std::string(const Value&)> show = [&](const Value& v) -> std::string {
      if (v.is_map() && v.as_map().contains("type"))
        return v.as_map().at("type").str() + " " + v.as_map().at("ident").str();
      if (v.is_list()) {
        std::string items;
        for (const Value& item : v.as_list()) items += (items.empty() ? "" : ", ") + show(item);
        return "[" + items + "]";
      }
      return coding::json_encode(v);
    };
    for (const Value& param : body->as_map().at("params").as_list())
      params += (params.empty() ? "" : ", ") + show(param);
    out += (out.empty() ? "" : "; ") + method + " " + params;
  }
  return out;
}

// Over JSON-RPC the remote service gets the objects that were decided on, as
// objects, and nothing of a refused call; idents are asked for in the one
// form that can be filtered and given back in the asked form.
TEST_F(AccessStackTest, OverJsonRpcTheServiceGetsOnlyDecidedObjects) {
  fresh();
  service::peers::Standin peer("server");
  peer.scenario(Value::map(
      {{"interface", stack->call("backend_getInterface")},
       {"rpc_results",
        Value::map({{"host_getIdents",
                     Value::list({Value::map({{"id", kMe}}), Value::map({{"id", "c2.dom.tld"}}),
                                  Value::map({{"id", "d1.dom.tld"}})})},
                    {"host_updateObjects", Value::list()},
                    {"configState_updateObjects", Value::list()}})}}));
  auto remote = std::make_shared<JSONRPCBackend>(peer.address(), Map{{"verifyServerCert", false}});
  BackendAccessControl layer(remote, Map{{"aclFile", dir + "/acl.conf"}},
                             AccessControlSetup{std::make_shared<Admins>(), nullptr, stack.get()});
  layer.authenticate(kMe, kKey1);
  const Map own_with_ident{
      {"type", "ZorvClient"}, {"id", kMe}, {"ident", "c2.dom.tld"}, {"zorvHostKey", kNewKey}};
  struct Case {
    std::string method;
    std::vector<Value> args;
    Map named;
    std::string expected, reached;
  } cases[] = {
      {"host_updateObjects",
       {Value(coding::json_encode(Value(others()[0])))},
       {},
       denied("host_updateObjects", "Access denied"),
       ""},
      {"host_updateObjects",
       {Value(own_with_ident)},
       {},
       denied("host_updateObjects", "Access denied"),
       ""},
      {"configState_updateObjects",
       {Value(with(others()[2], {{"id", kMe}}))},
       {},
       denied("configState_updateObjects", "Access denied"),
       ""},
      {"host_insertObject",
       {Value::map({{"type", "ZorvDepotserver"}, {"id", kMe}})},
       {},
       denied("host_insertObject", "Access denied"),
       ""},
      {"user_getCredentials",
       {},
       {{"username", "root"}, {"hostId", kMe}},
       denied("user_getCredentials", "A client gets only the depot share user's credentials"),
       ""},
      {"host_updateObjects",
       {Value(coding::json_encode(
           Value::map({{"type", "ZorvClient"}, {"id", kMe}, {"description", "mine"}})))},
       {},
       "[]",
       "host_updateObjects [ZorvClient c1.dom.tld]"},
      {"configState_updateObjects",
       {own_and_other()},
       {},
       "[]",
       "configState_updateObjects [ConfigState some.flag;c1.dom.tld]"},
      {"host_getIdents", {}, {}, "['c1.dom.tld']", "host_getIdents \"dict\", {}"},
      {"host_getIdents",
       {},
       {{"returnType", "tuple"}},
       "[('c1.dom.tld')]",
       "host_getIdents \"dict\", {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + Value(c.args).repr());
    peer.reset_calls();
    std::string got;
    try {
      got = shown(layer.call(c.method, c.args, c.named));
    } catch (const Exception& e) {
      got = std::string(e.class_name()) + ": " + e.message();
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(requests(peer.calls()), c.reached);
  }
  remote->backend_exit();
}

}  // namespace
}  // namespace zorv::backend
