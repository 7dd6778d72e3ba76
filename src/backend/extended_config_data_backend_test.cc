#include "backend/extended_config_data_backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/test_stack.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_test_util.h"

namespace zorv::backend {
namespace {

using ExtendedConfigDataBackendTest = StackTest;

TEST_F(ExtendedConfigDataBackendTest, IdentsInEveryReturnType) {
  fill();
  EXPECT_EQ(call("host_getIdents", {{"returnType", "str"}, {"type", "ZorvClient"}}),
            Value::list({"c1.dom.tld", "c2.dom.tld"}));
  EXPECT_EQ(call("host_getIdents", {{"returnType", "dict"}, {"id", "c1.*"}}),
            Value::list({Value::map({{"id", "c1.dom.tld"}})}));
  EXPECT_EQ(call("configState_getIdents", {{"returnType", "LIST"}, {"objectId", "c1.dom.tld"}}),
            Value::list({Value::list({"clientconfig.depot.id", "c1.dom.tld"})}));
  EXPECT_EQ(call("productOnDepot_getIdents", {{"returnType", "dict"}, {"productId", "win10"}}),
            Value::list({Value::map({{"productId", "win10"},
                                     {"productType", "NetbootProduct"},
                                     {"productVersion", "1.0"},
                                     {"packageVersion", "3"},
                                     {"depotId", "d1.dom.tld"}})}));
  EXPECT_EQ(call("product_getIdents", {{"id", "win10"}}), Value::list({"win10;1.0;3"}));
  EXPECT_EQ(call("auditHardware_getIdents").size(), 1u);
}

TEST_F(ExtendedConfigDataBackendTest, UpdateObjectsInsertsWhatIsMissing) {
  fill();
  ObjectPtr host = model::from_hash(model::get_object_type("ZorvClient"),
                                    Map{{"id", "new.dom.tld"}, {"description", "new"}});
  EXPECT_EQ(call("host_updateObjects", {{"hosts", Value::list({Value(host)})}}), Value::list());
  EXPECT_EQ(count("host", {{"id", "new.dom.tld"}}), 1u);
  // An existing record is updated: attributes given replace, nulls keep.
  call("host_updateObjects",
       {{"hosts", Value::map({{"type", "ZorvClient"}, {"id", "c1.dom.tld"}, {"notes", "n"}})}});
  call("host_updateObjects",
       {{"hosts",
         Value::map({{"type", "ZorvClient"}, {"id", "c1.dom.tld"}, {"description", "d"}})}});
  ObjectPtr c1 = objects("host", {{"id", "c1.dom.tld"}})[0];
  EXPECT_EQ(c1->get("notes"), Value("n"));
  EXPECT_EQ(c1->get("description"), Value("d"));
  // Hardware records are always inserted.
  call("auditHardware_updateObjects",
       {{"auditHardwares",
         Value::map(
             {{"type", "AuditHardware"}, {"hardwareClass", "PCI_DEVICE"}, {"vendorId", "10de"}})}});
  EXPECT_EQ(count("auditHardware"), 2u);
}

TEST_F(ExtendedConfigDataBackendTest, ReturnedObjectsFollowTheOption) {
  Value hosts = Value::list({Value::map({{"type", "ZorvClient"}, {"id", "b.dom.tld"}}),
                             Value::map({{"type", "ZorvClient"}, {"id", "a.dom.tld"}})});
  EXPECT_EQ(call("host_createObjects", {{"hosts", hosts}}), Value::list());
  EXPECT_EQ(call("host_createZorvClient", {{"id", "x.dom.tld"}}), Value::list());
  stack->backend_setOptions(Value(Map{{"returnObjectsOnUpdateAndCreate", true}}));
  EXPECT_EQ(call("host_createObjects", {{"hosts", hosts}}).size(), 2u);
  EXPECT_EQ(call("host_createObjects", {{"hosts", Value::list()}}), Value::list());
  // Per-object types return in input order.
  call("product_createLocalboot", {{"id", "p"}, {"productVersion", "1"}, {"packageVersion", "1"}});
  Value states = Value::list({Value::map({{"type", "ProductOnClient"},
                                          {"productId", "p"},
                                          {"productType", "LocalbootProduct"},
                                          {"clientId", "b.dom.tld"}}),
                              Value::map({{"type", "ProductOnClient"},
                                          {"productId", "p"},
                                          {"productType", "LocalbootProduct"},
                                          {"clientId", "a.dom.tld"}})});
  Value returned = call("productOnClient_updateObjects", {{"productOnClients", states}});
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_EQ(returned.as_list()[0].as_object()->get("clientId"), Value("b.dom.tld"));
  EXPECT_EQ(returned.as_list()[1].as_object()->get("clientId"), Value("a.dom.tld"));
  EXPECT_EQ(call("auditHardware_create", {{"hardwareClass", "PCI_DEVICE"}}), Value::list());
}

TEST_F(ExtendedConfigDataBackendTest, DeleteWithNullTakesEverything) {
  fill();
  call("host_delete", {{"id", Value()}});
  for (const char* prefix :
       {"host", "productOnClient", "productOnDepot", "configState", "licenseOnClient",
        "auditHardwareOnHost", "auditSoftwareOnClient", "productPropertyState"}) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(count(prefix), 0u);
  }
  // With the depots went the product versions only they held, and with the
  // products their group memberships.
  EXPECT_EQ(count("product"), 0u);
  EXPECT_EQ(count("objectToGroup", {{"groupType", "ProductGroup"}}), 0u);
  // Empty arguments match anything where the table says so.
  call("objectToGroup_delete", {{"groupType", ""}, {"groupId", "pg"}, {"objectId", ""}});
  EXPECT_EQ(count("objectToGroup"), 0u);
  // Optional version arguments narrow a product-on-depot delete.
  EXPECT_EQ(call("productOnDepot_delete", {{"productId", "nope"}, {"depotId", Value()}}), Value());
}

TEST_F(ExtendedConfigDataBackendTest, MassDeletesSayHowMuchWent) {
  fill();
  auto stream = std::make_shared<logging::CaptureStream>();
  auto handler = std::make_shared<logging::StreamHandler>(stream);
  auto& logger = logging::get_logger("zorv.general");
  int level = logger.level();
  logger.set_level(logging::NOTICE);
  logger.add_handler(handler);
  call("host_delete", {{"id", "c1.dom.tld"}});
  call("configState_delete", {{"configId", Value()}, {"objectId", "c2.dom.tld"}});
  call("host_delete", {{"id", ""}});
  logger.remove_handler(*handler);
  logger.set_level(level);
  std::vector<std::string> lines = stream->lines();
  ASSERT_EQ(lines.size(), 2u) << stream->text();
  EXPECT_NE(
      lines[0].find(
          "Deleting 1 configState object(s) matching {'configId': [], 'objectId': 'c2.dom.tld'}"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Deleting 3 host object(s) matching {'id': ''}"), std::string::npos)
      << lines[1];
  EXPECT_EQ(count("host"), 0u);
}

// A layer whose host reading adds a generated default for a host that is not
// stored, as the default-generating rules of later layers do.
class DefaultsLayer : public ExtendedConfigDataBackend {
 public:
  using ExtendedConfigDataBackend::ExtendedConfigDataBackend;
  void add_defaults() {
    MethodPtr stored = methods().get("host_getObjects");
    add_method(stored->descriptor, [stored](CallArgs& a) {
      Value result = stored->fn(a);
      ObjectPtr ghost =
          model::from_hash(model::get_object_type("ZorvClient"), Map{{"id", "ghost.dom.tld"}});
      ghost->set_generated_default();
      result.as_list().emplace_back(ghost);
      return result;
    });
  }
};

TEST_F(ExtendedConfigDataBackendTest, UpdatingAGeneratedDefaultStoresIt) {
  auto layer = std::make_shared<DefaultsLayer>(store);
  layer->add_defaults();
  store->_setContext(layer.get());
  layer->call(
      "host_updateObjects",
      {{"hosts",
        Value::map({{"type", "ZorvClient"}, {"id", "ghost.dom.tld"}, {"description", "kept"}})}});
  auto stored = get_objects(*store, "host");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->get("description"), Value("kept"));
  EXPECT_FALSE(stored[0]->is_generated_default());
}

// A store that offers the hardware-audit configuration.
class AuditConfigStore : public MemoryBackend {
 public:
  AuditConfigStore() : MemoryBackend(Map{{"depot_id", "d1.dom.tld"}, {"MAX_LOG_SIZE", 7}}) {
    add_method(make_descriptor("auditHardware_getConfig", {{"language", Value()}}),
               [](CallArgs&) { return hardware_config(); });
  }
};

TEST_F(ExtendedConfigDataBackendTest, ConstructionInstallsTheHardwareConfiguration) {
  model::setHardwareConfig(model::get_object_type("AuditHardware"), Value::list());
  auto audit_store = std::make_shared<AuditConfigStore>();
  EXPECT_EQ(audit_store->depot_id(), "d1.dom.tld");
  EXPECT_EQ(audit_store->max_log_size(), 7);
  EXPECT_EQ(audit_store->passwd_file(), "/etc/zorv/passwd");
  ExtendedConfigDataBackend layer(audit_store);
  auto table = model::hardware_attributes(model::get_object_type("AuditHardware"));
  ASSERT_TRUE(table && table->get("PCI_DEVICE"));
  EXPECT_EQ(table->at("PCI_DEVICE").as_map().size(), 2u);  // the global attributes
  EXPECT_EQ(layer.call("getData", {{"query", "SELECT 1"}}), Value("SELECT 1"));
}

TEST_F(ExtendedConfigDataBackendTest, TextFormNamesTheWrappedBackend) {
  EXPECT_EQ(stack->text_form(), "<ExtendedConfigDataBackend(configDataBackend=<MemoryBackend()>)>");
}

// The generated operations' names, parameters and defaults are part of the
// service's interface: pinned here as a whole.
TEST_F(ExtendedConfigDataBackendTest, GoldenInterface) {
  std::string path =
      std::string(std::getenv("ZORV_TEST_DATA") ? std::getenv("ZORV_TEST_DATA") : "tests/data") +
      "/backend/extended_interface.json";
  std::string got;
  Value records = describeInterface(*stack);
  for (const Value& r : records.as_list()) got += coding::json_encode(r) + "\n";
  if (std::getenv("ZORV_UPDATE_GOLDEN")) std::ofstream(path) << got;
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace
}  // namespace zorv::backend
