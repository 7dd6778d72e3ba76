// The class tables: key orders, coercions, fallbacks, defaults and text forms.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/model/model_object.h"
#include "foundation/model/model_test_util.h"

namespace zorv::model {
namespace {

std::string key_list(const ModelObject& o) {
  std::string out;
  for (const auto& [k, v] : o.attributes()) out += (out.empty() ? "" : ",") + k;
  return out;
}

TEST(ModelClassesTest, KeyOrders) {
  struct Case {
    const char* cls;
    Map args;
    const char* keys;
  };
  const Case cases[] = {
      {"Host",
       {{"id", "h.dom.local"}},
       "description,notes,id,hardwareAddress,ipAddress,inventoryNumber,systemUUID"},
      {"ZorvClient",
       {{"id", "h.dom.local"}},
       "description,notes,id,hardwareAddress,ipAddress,inventoryNumber,systemUUID,zorvHostKey,"
       "created,lastSeen,oneTimePassword"},
      {"ZorvConfigserver",
       {{"id", "h.dom.local"}},
       "description,notes,id,hardwareAddress,ipAddress,inventoryNumber,systemUUID,zorvHostKey,"
       "depotLocalUrl,depotRemoteUrl,depotWebdavUrl,repositoryLocalUrl,repositoryRemoteUrl,"
       "networkAddress,maxBandwidth,isMasterDepot,masterDepotId,workbenchLocalUrl,"
       "workbenchRemoteUrl"},
      {"User", {{"id", "adm"}}, "created,lastLogin,mfaState,otpSecret,id"},
      {"HostGroup", {{"id", "g"}}, "description,notes,id,parentGroupId"},
      {"ObjectToGroup",
       {{"groupType", "hostgroup"}, {"groupId", "g"}, {"objectId", "o"}},
       "groupType,groupId,objectId"},
      {"UnicodeConfig",
       {{"id", "c"}},
       "description,possibleValues,defaultValues,editable,multiValue,id"},
      {"NetbootProduct",
       {{"id", "p"}, {"productVersion", "1"}, {"packageVersion", "2"}},
       "name,licenseRequired,setupScript,uninstallScript,updateScript,alwaysScript,onceScript,"
       "customScript,userLoginScript,priority,description,advice,changelog,productClassIds,"
       "windowsSoftwareIds,id,productVersion,packageVersion,pxeConfigTemplate"},
      {"BoolProductProperty",
       {{"productId", "p"}, {"productVersion", "1"}, {"packageVersion", "2"}, {"propertyId", "x"}},
       "description,possibleValues,defaultValues,editable,multiValue,productId,productVersion,"
       "packageVersion,propertyId"},
      {"ProductDependency",
       {{"productId", "p"},
        {"productVersion", "1"},
        {"packageVersion", "2"},
        {"productAction", "setup"},
        {"requiredProductId", "q"}},
       "requiredProductVersion,requiredPackageVersion,requiredAction,requiredInstallationStatus,"
       "requirementType,productId,productVersion,packageVersion,productAction,requiredProductId"},
      {"ProductOnDepot",
       {{"productId", "p"},
        {"productType", "netboot"},
        {"productVersion", "1"},
        {"packageVersion", "2"},
        {"depotId", "d.dom.local"}},
       "locked,productId,productType,productVersion,packageVersion,depotId"},
      {"ProductOnClient",
       {{"productId", "p"}, {"productType", "netboot"}, {"clientId", "c.do.lo"}},
       "targetConfiguration,installationStatus,actionRequest,lastAction,actionProgress,"
       "actionResult,productVersion,packageVersion,modificationTime,actionSequence,productId,"
       "productType,clientId"},
      {"ProductPropertyState",
       {{"productId", "p"}, {"propertyId", "x"}, {"objectId", "o"}},
       "values,productId,propertyId,objectId"},
      {"LicenseContract",
       {{"id", "c"}},
       "description,notes,partner,conclusionDate,notificationDate,expirationDate,id"},
      {"OEMSoftwareLicense",
       {{"id", "l"}, {"licenseContractId", "c"}},
       "maxInstallations,boundToHost,expirationDate,id,licenseContractId"},
      {"AuditSoftware",
       {{"name", "n"},
        {"version", "v"},
        {"subVersion", "s"},
        {"language", ""},
        {"architecture", ""}},
       "windowsSoftwareId,windowsDisplayName,windowsDisplayVersion,installSize,name,version,"
       "subVersion,language,architecture,isOperatingSystem"},
      {"LicenseOnClient",
       {{"softwareLicenseId", "l"}, {"licensePoolId", "p"}, {"clientId", "c.do.lo"}},
       "licenseKey,notes,softwareLicenseId,licensePoolId,clientId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    EXPECT_EQ(key_list(*make(c.cls, c.args)), c.keys);
  }
}

TEST(ModelClassesTest, EveryClassBuildsWithDistinctKeysInItsWireForm) {
  for (const ClassInfo* cls : object_classes()) {
    SCOPED_TRACE(cls->name);
    Map args;
    for (const Param& p : cls->params) {
      if (!p.required) continue;
      // A value every identity coercion of the tables accepts.
      args.set(p.name, p.name == "productType"     ? Value("netboot")
                       : p.name == "groupType"     ? Value("HostGroup")
                       : p.name == "architecture"  ? Value("x64")
                       : p.name == "language"      ? Value("de")
                       : p.name == "productAction" ? Value("setup")
                                                   : Value("a1.dom.local"));
    }
    auto obj = construct(*cls, args);
    Map wire = obj->serialize();
    EXPECT_EQ(wire.size(), obj->attributes().size() + 2);
    std::vector<std::string> seen;
    for (const auto& [k, v] : wire) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), k), 0) << k;
      seen.push_back(k);
    }
    obj->set_defaults();
    EXPECT_EQ(obj->serialize().size(), wire.size());
    EXPECT_EQ(from_hash(*cls, obj->serialize())->ident(), obj->ident());
  }
  EXPECT_EQ(model_export_names().size(), 48u);
}

TEST(ModelClassesTest, HostSetters) {
  ScopedLogCapture log;
  auto host =
      make("Host", {{"id", "PC.Dom.Local."},
                    {"hardwareAddress", Value::list({"00-0C-29-AB-CD-EF", "11:22:33:44:55:66"})},
                    {"ipAddress", ""}});
  EXPECT_EQ(host->get("id"), Value("pc.dom.local"));
  EXPECT_EQ(host->get("hardwareAddress"), Value("00:0c:29:ab:cd:ef"));
  EXPECT_EQ(host->get("ipAddress"), Value(""));
  ASSERT_EQ(log.capture->records.size(), 1u);
  EXPECT_EQ(log.capture->records[0].second.rfind(
                "Failed to set ip address '' for host pc.dom.local: ", 0),
            0u);
  host->set("ipAddress", "300.1.1.1");
  EXPECT_TRUE(host->get("ipAddress").is_null());
  EXPECT_EQ(log.capture->records.size(), 2u);
  host->set("ipAddress", "::ffff:192.168.1.1");
  EXPECT_EQ(host->get("ipAddress"), Value("192.168.1.1"));
  EXPECT_EQ(error_text<ValueError>([&] { host->set("hardwareAddress", Value::list()); }),
            "Invalid hardware address: []");
  host->set("hardwareAddress", "");
  EXPECT_EQ(host->get("hardwareAddress"), Value(""));
  host->set("systemUUID", nullptr);
  EXPECT_EQ(host->get("systemUUID"), Value(""));
  host->set("systemUUID", "{0E8F0CE2-7E8B-4E21-A3C6-1C2A2E4F9B01}");
  EXPECT_EQ(host->get("systemUUID"), Value("0e8f0ce2-7e8b-4e21-a3c6-1c2a2e4f9b01"));
  EXPECT_TRUE(
      make("Host", {{"id", "a.b.cd"}, {"systemUUID", nullptr}})->get("systemUUID").is_null());
  EXPECT_EQ(error_text<ValueError>([] {
              make("Host", {{"id", "client.local"}});
            }),
            "Bad fqdn: 'client.local'");
}

TEST(ModelClassesTest, ClientAndDepotDefaults) {
  auto client = make("ZorvClient", {{"id", "pc.dom.local"}});
  client->set_defaults();
  const std::string key = client->get("zorvHostKey").as_string();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(client->get("description"), Value(""));
  EXPECT_EQ(client->get("inventoryNumber"), Value(""));
  EXPECT_EQ(client->get("created").as_string().size(), 19u);
  EXPECT_TRUE(client->get("oneTimePassword").is_null());
  EXPECT_TRUE(client->get("systemUUID").is_null());
  client->set_defaults();
  EXPECT_EQ(client->get("zorvHostKey"), Value(key));
  auto other = make("ZorvClient", {{"id", "pc2.dom.local"}});
  other->set_defaults();
  EXPECT_NE(other->get("zorvHostKey"), Value(key));

  for (const char* cls : {"ZorvDepotserver", "ZorvConfigserver"}) {
    SCOPED_TRACE(cls);
    auto depot = make(cls, {{"id", "depot.dom.local"}});
    depot->set_defaults();
    EXPECT_EQ(depot->get("isMasterDepot"), Value(true));
    EXPECT_TRUE(depot->get("masterDepotId").is_null());
  }
}

TEST(ModelClassesTest, DepotNetworkFallbackAndTextForms) {
  ScopedLogCapture log;
  auto depot =
      make("ZorvDepotserver", {{"id", "depot.dom.local"}, {"networkAddress", "10.1.2.3/8"}});
  EXPECT_TRUE(depot->get("networkAddress").is_null());
  ASSERT_EQ(log.capture->records.size(), 1u);
  EXPECT_EQ(log.capture->records[0].second.rfind(
                "Failed to set network address '10.1.2.3/8' for depot depot.dom.local: ", 0),
            0u);
  depot->set("isMasterDepot", false);
  EXPECT_EQ(depot->repr(), "<ZorvDepotserver(id='depot.dom.local')>");
  depot->set("isMasterDepot", true);
  depot->set("masterDepotId", "master.dom.local");
  EXPECT_EQ(depot->repr(),
            "<ZorvDepotserver(id='depot.dom.local', isMasterDepot=True, "
            "masterDepotId='master.dom.local')>");
  EXPECT_EQ(make("HostGroup", {{"id", "g1"}})->repr(),
            "<HostGroup(id='g1', parentGroupId='None')>");
  EXPECT_EQ(make("ObjectToGroup", {{"groupType", "HOSTGROUP"}, {"groupId", "g"}, {"objectId", "o"}})
                ->get("groupType"),
            Value("HostGroup"));
  auto user = make("User", {{"id", "adm"}, {"mfaState", 5}, {"otpSecret", Value::list({1})}});
  EXPECT_EQ(user->get("mfaState"), Value(5));
  user->set_defaults();
  EXPECT_EQ(user->get("mfaState"), Value(5));
  auto fresh = make("User", {{"id", "adm"}});
  fresh->set_defaults();
  EXPECT_EQ(fresh->get("mfaState"), Value("inactive"));
}

TEST(ModelClassesTest, ConfigValueRules) {
  struct Case {
    const char* cls;
    Map args;
    Value possible, defaults, multi;
  };
  const Case cases[] = {
      {"Config",
       {{"possibleValues", Value::list({"a", "b", "c"})},
        {"defaultValues", Value::list({"b", "x", "y"})}},
       Value::list({"a", "b", "c"}),
       Value::list({"b"}),
       Value()},
      {"Config",
       {{"defaultValues", Value::list({"b", "a"})}},
       Value::list({"a", "b"}),
       Value::list({"a", "b"}),
       Value(true)},
      {"Config",
       {{"possibleValues", Value::list({"c", "a", "a"})}},
       Value::list({"a", "c"}),
       Value(),
       Value()},
      {"Config",
       {{"multiValue", false}, {"defaultValues", Value::list({"a", "b"})}},
       Value::list({"a", "b"}),
       Value::list({"a", "b"}),
       Value(true)},
      {"UnicodeConfig",
       {{"possibleValues", Value::list({1, 2})}},
       Value::list({"1", "2"}),
       Value(),
       Value()},
      {"BoolConfig",
       {{"defaultValues", Value::list({true, true})}},
       Value::list({false, true}),
       Value::list({true}),
       Value(false)},
      {"BoolConfig",
       {{"defaultValues", "yes"}},
       Value::list({false, true}),
       Value::list({true}),
       Value(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + Value(c.args).repr());
    Map args = c.args;
    args.set("id", "c");
    auto config = make(c.cls, args);
    EXPECT_EQ(config->get("possibleValues"), c.possible);
    EXPECT_EQ(config->get("defaultValues"), c.defaults);
    EXPECT_EQ(config->get("multiValue"), c.multi);
  }
  EXPECT_EQ(make("UnicodeConfig", {{"id", "c"}})->get("description"), Value(""));
  EXPECT_EQ(
      error_text<BackendBadValueError>([] {
        make("BoolConfig", {{"id", "b"}, {"defaultValues", Value::list({true, false})}});
      }),
      "Backend bad value error: Bool config cannot have multiple default values: [True, False]");
  auto boolean = make("BoolConfig", {{"id", "b"}});
  boolean->set_defaults();
  EXPECT_EQ(boolean->get("defaultValues"), Value::list({false}));
  EXPECT_EQ(boolean->get("editable"), Value(false));
  EXPECT_EQ(boolean->repr(), "<BoolConfig(id='b', description='None', defaultValues=[False])>");
  Map hash{{"id", "b"}, {"editable", true}};
  EXPECT_EQ(from_hash(get_object_type("BoolConfig"), hash)->get("editable"), Value(false));

  auto config = make("Config", {{"id", "c"}});
  config->set_defaults();
  EXPECT_EQ(config->repr(),
            "<Config(id='c', description='None', possibleValues=[], defaultValues=[], "
            "editable=True, multiValue=False)>");
  // A failing setter leaves the object as it was.
  config->set("possibleValues", Value::list({"a"}));
  EXPECT_THROW(config->set("possibleValues", Value::list({"a", 1})), TypeError);
  EXPECT_EQ(config->get("possibleValues"), Value::list({"a"}));

  auto state = make("ConfigState", {{"configId", "c"}, {"objectId", "o"}, {"values", "x"}});
  EXPECT_EQ(state->get("values"), Value::list({"x"}));
  EXPECT_THROW(state->set("values", Value::list({"a", 1})), TypeError);
  EXPECT_EQ(state->get("values"), Value::list({"x"}));
  EXPECT_EQ(state->repr(), "<ConfigState(configId='c', objectId='o', values=['x'])>");
}

TEST(ModelClassesTest, Products) {
  Map ident{{"id", "p"}, {"productVersion", "1.0"}, {"packageVersion", "2"}};
  struct Case {
    Value priority, held;
  };
  for (const auto& c : {Case{250, 100}, Case{-1000, -100}, Case{"5", 5}}) {
    Map args = ident;
    args.set("priority", c.priority);
    EXPECT_EQ(make("Product", args)->get("priority"), c.held);
  }
  Map classes = ident;
  classes.set("productClassIds", Value::list({"b", "a"}));
  auto product = make("LocalbootProduct", classes);
  EXPECT_EQ(product->get("productClassIds"), Value::list({"a", "b"}));
  product->set_defaults();
  EXPECT_EQ(product->get("priority"), Value(0));
  EXPECT_EQ(product->get("licenseRequired"), Value(false));
  EXPECT_EQ(product->get("userLoginScript"), Value(""));
  EXPECT_EQ(product->version(), "1.0-2");
  EXPECT_EQ(product->repr(),
            "<LocalbootProduct(id='p', name='', productVersion='1.0', packageVersion='2')>");

  auto netboot = make("NetbootProduct", ident);
  EXPECT_TRUE(netboot->get("pxeConfigTemplate").is_null());
  Map with_template = ident;
  with_template.set("pxeConfigTemplate", "tpl");
  netboot = make("NetbootProduct", with_template);
  EXPECT_EQ(netboot->get("pxeConfigTemplate"), Value("tpl"));
  netboot->set_defaults();
  EXPECT_EQ(netboot->get("userLoginScript"), Value(""));
  EXPECT_TRUE(netboot->clone()->get("userLoginScript").is_null());
  Map untyped = ident;
  untyped.set("pxeConfigTemplate", "x");
  EXPECT_THROW(from_hash(get_object_type("Product"), untyped), TypeError);

  Map prop{
      {"productId", "p"}, {"productVersion", "1"}, {"packageVersion", "2"}, {"propertyId", "x"}};
  Map with_defaults = prop;
  with_defaults.set("defaultValues", Value::list({"b", "a"}));
  auto property = make("ProductProperty", with_defaults);
  EXPECT_EQ(property->get("possibleValues"), Value::list({"a", "b"}));
  EXPECT_EQ(property->get("multiValue"), Value(true));
  auto bare = make("UnicodeProductProperty", prop);
  bare->set_defaults();
  EXPECT_EQ(bare->get("description"), Value(""));
  EXPECT_EQ(bare->get("editable"), Value(true));
  EXPECT_EQ(bare->get("multiValue"), Value(false));
  EXPECT_EQ(bare->repr(),
            "<UnicodeProductProperty(productId='p', productVersion='1', packageVersion='2', "
            "propertyId='x', editable='True', multiValue='False')>");

  Map twice = prop;
  twice.set("defaultValues", Value::list({true, true}));
  EXPECT_EQ(
      error_text<BackendBadValueError>([&] { make("BoolProductProperty", twice); }),
      "Backend bad value error: Bool config cannot have multiple default values: [True, True]");
  Map text_false = prop;
  text_false.set("defaultValues", "false");
  auto boolean = make("BoolProductProperty", text_false);
  EXPECT_EQ(boolean->get("defaultValues"), Value::list({false}));
  boolean->set("editable", true);
  EXPECT_EQ(boolean->get("editable"), Value(false));

  Map dep{{"productId", "p"},         {"productVersion", "1"},    {"packageVersion", "2"},
          {"productAction", "SETUP"}, {"requiredProductId", "q"}, {"requirementType", ""}};
  auto dependency = make("ProductDependency", dep);
  EXPECT_EQ(dependency->get("productAction"), Value("setup"));
  EXPECT_TRUE(dependency->get("requirementType").is_null());
  EXPECT_EQ(dependency->repr(),
            "<ProductDependency(productId='p', productVersion='1', packageVersion='2', "
            "productAction='setup', requiredProductId='q')>");
  dep.set("requirementType", "sometime");
  EXPECT_EQ(error_text<ValueError>([&] { make("ProductDependency", dep); }),
            "Bad requirement type: 'sometime'");
}

TEST(ModelClassesTest, ProductOnClient) {
  auto poc =
      make("ProductOnClient",
           {{"productId", "win10"}, {"productType", "netboot"}, {"clientId", "pc.dom.local"}});
  EXPECT_EQ(
      poc->repr(),
      "<ProductOnClient(clientId='pc.dom.local', productId='win10', installationStatus='None', "
      "actionRequest='None')>");
  EXPECT_EQ(poc->get("productType"), Value("NetbootProduct"));
  EXPECT_EQ(poc->get("actionSequence"), Value(-1));
  poc->set_defaults();
  EXPECT_EQ(poc->get("installationStatus"), Value("not_installed"));
  EXPECT_EQ(poc->get("actionRequest"), Value("none"));
  EXPECT_EQ(poc->get("modificationTime").as_string().size(), 19u);
  EXPECT_TRUE(poc->get("lastAction").is_null());

  struct Case {
    const char* attr;
    Value in, held;
    const char* error;
  };
  const Case cases[] = {
      {"actionRequest", "Setup", "setup", nullptr},
      {"actionRequest", "undefined", Value(), nullptr},
      {"actionRequest", "", "", nullptr},
      {"actionRequest", nullptr, "none", nullptr},
      {"actionRequest", "reboot", Value(), "Bad action request: 'reboot'"},
      {"actionResult", "", Value(), nullptr},
      {"actionResult", "SUCCESSFUL", "successful", nullptr},
      {"installationStatus", "", "", nullptr},
      {"installationStatus", "Installed", "installed", nullptr},
      {"installationStatus", nullptr, Value(), "Bad installation status: 'none'"},
      {"productType", "LocalBoot", "LocalbootProduct", nullptr},
      {"productType", "Net Boot", Value(), "Unknown product type: 'Net Boot'"},
      {"modificationTime", "2024-01-02", "2024-01-02 00:00:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + "=" + c.in.repr());
    if (c.error) {
      EXPECT_EQ(error_text<ValueError>([&] { poc->set(c.attr, c.in); }), c.error);
    } else {
      poc->set(c.attr, c.in);
      EXPECT_EQ(poc->get(c.attr), c.held);
    }
  }

  struct Progress {
    std::string text;
    size_t kept;
    size_t warnings;
  };
  std::string ae;
  for (int i = 0; i < 251; ++i) ae += "\xc3\xa4";
  const Progress progress[] = {{std::string(251, 'x'), 250, 1},
                               {std::string(250, 'x'), 250, 0},
                               {ae.substr(0, 500), 250, 0},
                               {ae, 250, 1}};
  for (const auto& p : progress) {
    SCOPED_TRACE(p.text.size());
    ScopedLogCapture log;
    poc->set("actionProgress", p.text);
    EXPECT_EQ(utf8_length(poc->get("actionProgress").as_string()), p.kept);
    EXPECT_TRUE(utf8_valid(poc->get("actionProgress").as_string()));
    ASSERT_EQ(log.capture->records.size(), p.warnings);
    if (p.warnings) {
      EXPECT_EQ(log.capture->records[0].second, "Data truncated for actionProgess");
    }
  }

  poc->empty_values();
  EXPECT_TRUE(poc->get("actionSequence").is_null());
  EXPECT_EQ(poc->get("productId"), Value("win10"));

  auto pod = make("ProductOnDepot", {{"productId", "p"},
                                     {"productType", "localboot"},
                                     {"productVersion", "1.0"},
                                     {"packageVersion", "2"},
                                     {"depotId", "d.dom.local"}});
  pod->set_defaults();
  EXPECT_EQ(pod->get("locked"), Value(false));
  EXPECT_EQ(pod->version(), "1.0-2");

  auto pps =
      make("ProductPropertyState", {{"productId", "p"}, {"propertyId", "x"}, {"objectId", "o"}});
  EXPECT_EQ(pps->repr(), "<ProductPropertyState(productId='p', propertyId='x', objectId='o')>");
  pps->set("values", Value::list({"b", "a"}));
  EXPECT_EQ(pps->get("values"), Value::list({"a", "b"}));
  EXPECT_THROW(pps->set("values", Value::list({"b", nullptr})), TypeError);
  EXPECT_EQ(pps->get("values"), Value::list({"a", "b"}));
}

TEST(ModelClassesTest, LicenceObjects) {
  EXPECT_EQ(make("LicenseContract", {{"id", "Contract 2024: A"}})->get("id"),
            Value("contract 2024: a"));
  EXPECT_THROW(make("LicenseContract", {{"id", " x"}}), ValueError);
  auto oem = make("OEMSoftwareLicense",
                  {{"id", "l1"}, {"licenseContractId", "c1"}, {"maxInstallations", 5}});
  EXPECT_EQ(oem->get("maxInstallations"), Value(1));
  EXPECT_EQ(error_text<BackendBadValueError>([&] { oem->set("maxInstallations", 2); }),
            "Backend bad value error: OEM software license max installations can only be set to 1");
  EXPECT_EQ(oem->get("maxInstallations"), Value(1));
  oem->set("maxInstallations", 0);
  EXPECT_EQ(oem->get("maxInstallations"), Value(0));
  EXPECT_THROW(oem->set("maxInstallations", -2), BackendBadValueError);
  auto retail = make("RetailSoftwareLicense",
                     {{"id", "l1"}, {"licenseContractId", "c1"}, {"maxInstallations", -3}});
  EXPECT_EQ(retail->get("maxInstallations"), Value(3));
  EXPECT_EQ(retail->repr(),
            "<RetailSoftwareLicense(id='l1', licenseContractId='c1', maxInstallations=3)>");
  EXPECT_EQ(make("LicensePool", {{"id", "p"}, {"productIds", Value::list({"Office", "acrobat"})}})
                ->get("productIds"),
            Value::list({"acrobat", "office"}));
  auto to_pool = make("AuditSoftwareToLicensePool", {{"name", "Office"},
                                                     {"version", nullptr},
                                                     {"subVersion", ""},
                                                     {"language", "de_de"},
                                                     {"architecture", "X64"},
                                                     {"licensePoolId", "Pool1"}});
  EXPECT_EQ(to_pool->ident(), "Office;;;de-DE;x64;pool1");
  auto software = make("AuditSoftware", {{"name", "Office"},
                                         {"version", nullptr},
                                         {"subVersion", ""},
                                         {"language", "de_de"},
                                         {"architecture", "X64"}});
  EXPECT_EQ(software->get("version"), Value("none"));
  EXPECT_EQ(software->get("isOperatingSystem"), Value(false));
  auto on_client = make("AuditSoftwareOnClient", {{"name", "n"},
                                                  {"version", "1"},
                                                  {"subVersion", ""},
                                                  {"language", ""},
                                                  {"architecture", ""},
                                                  {"clientId", "pc.dom.local"}});
  on_client->set_defaults();
  EXPECT_EQ(on_client->get("state"), Value(1));
  EXPECT_EQ(on_client->get("usageFrequency"), Value(-1));
  EXPECT_EQ(on_client->get("lastUsed"), Value("0000-00-00 00:00:00"));
  EXPECT_TRUE(on_client->get("licenseKey").is_null());
}

}  // namespace
}  // namespace zorv::model
