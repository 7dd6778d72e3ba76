#include "backend/config_data_backend.h"

#include <gtest/gtest.h>

#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

using ConfigDataBackendTest = StackTest;

TEST_F(ConfigDataBackendTest, EveryTypeIsStored) {
  fill();
  for (const ObjectType& type : object_types()) {
    SCOPED_TRACE(type.prefix);
    EXPECT_GT(store->count(type.prefix), 0u);
  }
}

TEST_F(ConfigDataBackendTest, DeletedClientTakesItsDependentRecords) {
  fill();
  const Value c1("c1.dom.tld");
  call("host_delete", {{"id", c1}});
  struct Left {
    const char* prefix;
    Map filter;
    size_t want;
  };
  const Left left[] = {
      {"host", {{"id", c1}}, 0},
      {"objectToGroup", {{"objectId", c1}}, 0},
      {"productOnClient", {{"clientId", c1}}, 0},
      {"productPropertyState", {{"objectId", c1}}, 0},
      {"configState", {{"objectId", c1}}, 0},
      {"auditSoftwareOnClient", {{"clientId", c1}}, 0},
      {"auditHardwareOnHost", {{"hostId", c1}}, 0},
      {"licenseOnClient", {{"clientId", c1}}, 0},
      // The other client keeps everything.
      {"objectToGroup", {{"objectId", "c2.dom.tld"}}, 1},
      {"productOnClient", {{"clientId", "c2.dom.tld"}}, 1},
      {"productPropertyState", {{"objectId", "c2.dom.tld"}}, 1},
      {"configState", {{"objectId", "c2.dom.tld"}}, 1},
      {"auditSoftwareOnClient", {{"clientId", "c2.dom.tld"}}, 1},
      {"auditHardwareOnHost", {{"hostId", "c2.dom.tld"}}, 1},
      {"licenseOnClient", {{"clientId", "c2.dom.tld"}}, 1},
      // The bound licence stays, unbound.
      {"softwareLicense", {{"id", "sl1"}}, 1},
      {"softwareLicense", {{"boundToHost", c1}}, 0},
      {"auditHardware", {}, 1},
  };
  for (const auto& l : left) {
    SCOPED_TRACE(std::string(l.prefix) + " " + Value(l.filter).repr());
    EXPECT_EQ(count(l.prefix, l.filter), l.want);
  }
  EXPECT_TRUE(objects("softwareLicense", {{"id", "sl1"}})[0]->get("boundToHost").is_null());
}

TEST_F(ConfigDataBackendTest, DeletedDepotsTakeTheirProductsOnDepot) {
  fill();
  call("host_delete", {{"id", "d1.dom.tld"}});
  EXPECT_EQ(count("productOnDepot", {{"depotId", "d1.dom.tld"}}), 0u);
  EXPECT_EQ(count("productPropertyState", {{"objectId", "d1.dom.tld"}}), 0u);
  EXPECT_EQ(count("productOnDepot", {{"depotId", "cs.dom.tld"}}), 1u);
  call("host_delete", {{"id", "cs.dom.tld"}});  // a config server is a depot too
  EXPECT_EQ(count("productOnDepot"), 0u);
  // The extended layer removes the product versions no depot holds any more,
  // and with the last version of a product its states go.
  EXPECT_EQ(count("product"), 0u);
  EXPECT_EQ(count("productOnClient"), 0u);
}

TEST_F(ConfigDataBackendTest, ProductStatesGoWithTheLastVersion) {
  fill();
  call("product_delete",
       {{"productId", "prod1"}, {"productVersion", "2.0"}, {"packageVersion", "1"}});
  EXPECT_EQ(count("productProperty", {{"productVersion", "2.0"}}), 0u);
  EXPECT_EQ(count("productDependency", {{"productVersion", "2.0"}}), 0u);
  EXPECT_EQ(count("productOnDepot", {{"productId", "prod1"}}), 1u);
  EXPECT_EQ(count("productProperty", {{"productId", "prod1"}}), 1u);
  EXPECT_EQ(count("productOnClient", {{"productId", "prod1"}}), 2u);
  EXPECT_EQ(count("objectToGroup", {{"groupType", "ProductGroup"}}), 1u);
  call("product_delete",
       {{"productId", "prod1"}, {"productVersion", "1.0"}, {"packageVersion", "1"}});
  EXPECT_EQ(count("product", {{"id", "prod1"}}), 0u);
  EXPECT_EQ(count("productOnClient"), 0u);
  EXPECT_EQ(count("productPropertyState"), 0u);
  EXPECT_EQ(count("objectToGroup", {{"groupType", "ProductGroup"}}), 0u);
  EXPECT_EQ(count("objectToGroup", {{"groupType", "HostGroup"}}), 2u);
  EXPECT_EQ(count("product", {{"id", "win10"}}), 1u);
}

TEST_F(ConfigDataBackendTest, ConfigsAndGroupsTakeTheirStatesAndMembers) {
  fill();
  call("config_delete", {{"id", "some.flag"}});
  EXPECT_EQ(count("configState"), 1u);
  call("group_delete", {{"id", "g1"}});
  EXPECT_EQ(count("objectToGroup", {{"groupType", "HostGroup"}}), 0u);
  EXPECT_EQ(count("objectToGroup", {{"groupType", "ProductGroup"}}), 1u);
  call("group_delete", {{"id", "pg"}});
  EXPECT_EQ(count("objectToGroup"), 0u);
  // An empty list deletes nothing and takes nothing with it.
  call("config_deleteObjects", {{"configs", Value::list()}});
  call("softwareLicense_deleteObjects", {{"softwareLicenses", Value::list()}});
  EXPECT_EQ(count("configState"), 1u);
  EXPECT_EQ(count("softwareLicenseToLicensePool"), 2u);
}

TEST_F(ConfigDataBackendTest, LicencesInUseAreNotDeleted) {
  fill();
  try {
    call("licensePool_delete", {{"id", "pool1"}});
    ADD_FAILURE();
  } catch (const BackendReferentialIntegrityError& e) {
    EXPECT_EQ(e.message().rfind("Refusing to delete license pool(s) ['pool1'], one ore more "
                                "licenses/keys refer to pool: [<SoftwareLicenseToLicensePool(",
                                0),
              0u)
        << e.message();
  }
  EXPECT_EQ(count("licensePool"), 2u);
  try {
    call("softwareLicenseToLicensePool_delete",
         {{"softwareLicenseId", "sl1"}, {"licensePoolId", "pool1"}});
    ADD_FAILURE();
  } catch (const BackendReferentialIntegrityError& e) {
    EXPECT_EQ(e.message().rfind("Refusing to delete softwareLicenseToLicensePool(s), one ore more "
                                "licenses in use: [<LicenseOnClient(",
                                0),
              0u)
        << e.message();
  }
  EXPECT_EQ(count("softwareLicenseToLicensePool"), 2u);
  // Once nothing refers to them, licences take their links and pools their audit links.
  call("licenseOnClient_delete",
       {{"softwareLicenseId", Value()}, {"licensePoolId", Value()}, {"clientId", Value()}});
  call("softwareLicense_delete", {{"id", "sl2"}});
  EXPECT_EQ(count("softwareLicenseToLicensePool"), 1u);
  call("licensePool_delete", {{"id", "pool2"}});
  EXPECT_EQ(count("auditSoftwareToLicensePool"), 0u);
  EXPECT_EQ(count("licensePool"), 1u);
}

TEST_F(ConfigDataBackendTest, InsertChecksWithTheirTexts) {
  fill();
  struct Check {
    const char* method;
    Map args;
    std::string error;  // what(): short description and message
  };
  const Check checks[] = {
      {"configState_create",
       {{"configId", "no.config"}, {"objectId", "c1.dom.tld"}},
       "Backend referential integrity error: Config with id 'no.config' not found"},
      {"productProperty_create",
       {{"productId", "nope"},
        {"productVersion", "1"},
        {"packageVersion", "2"},
        {"propertyId", "p"}},
       "Backend referential integrity error: Product with id 'nope', productVersion '1', "
       "packageVersion '2' not found"},
      {"productDependency_create",
       {{"productId", "prod1"},
        {"productVersion", "1.0"},
        {"packageVersion", "1"},
        {"productAction", "setup"},
        {"requiredProductId", "x"}},
       "Backend bad value error: Either a required action or a required installation status must "
       "be given"},
      {"productDependency_create",
       {{"productId", "nope"},
        {"productVersion", "1"},
        {"packageVersion", "1"},
        {"productAction", "setup"},
        {"requiredProductId", "x"},
        {"requiredInstallationStatus", "installed"}},
       "Backend referential integrity error: Product with id 'nope', productVersion '1', "
       "packageVersion '1' not found"},
      {"productOnDepot_create",
       {{"productId", "nope"},
        {"productType", "LocalbootProduct"},
        {"productVersion", "1"},
        {"packageVersion", "1"},
        {"depotId", "d1.dom.tld"}},
       "Backend referential integrity error: Product with id 'nope', productVersion '1', "
       "packageVersion '1' not found"},
      {"productPropertyState_create",
       {{"productId", "prod1"}, {"propertyId", "nope"}, {"objectId", "c1.dom.tld"}},
       "Backend referential integrity error: ProductProperty with id 'nope' for product 'prod1' "
       "not found"},
      {"group_createHostGroup",
       {{"id", "g2"}, {"parentGroupId", "nope"}},
       "Backend referential integrity error: Parent group 'nope' of group 'g2' not found"},
      {"softwareLicense_createOEM",
       {{"id", "sl9"}, {"licenseContractId", "nope"}},
       "Backend referential integrity error: License contract with id 'nope' not found"},
      {"softwareLicenseToLicensePool_create",
       {{"softwareLicenseId", "nope"}, {"licensePoolId", "pool1"}},
       "Backend referential integrity error: Software license with id 'nope' not found"},
      {"softwareLicenseToLicensePool_create",
       {{"softwareLicenseId", "sl2"}, {"licensePoolId", "nope"}},
       "Backend referential integrity error: License with id 'nope' not found"},
      {"auditHardware_create",
       {{"hardwareClass", "NO_CLASS"}},
       "Attributes for hardware class 'NO_CLASS' not found, please check hwaudit.conf"},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.error);
    try {
      call(c.method, c.args);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The store's own check of product states (the extended layer fills the
  // versions in from the depot before the store sees a state).
  try {
    store->call("productOnClient_insertObject",
                {{"productOnClient", Value::map({{"type", "ProductOnClient"},
                                                 {"productId", "p1"},
                                                 {"productType", "LocalbootProduct"},
                                                 {"clientId", "c1.dom.tld"},
                                                 {"installationStatus", "installed"},
                                                 {"productVersion", "1.0"}})}});
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Backend referential integrity error: Cannot set installationStatus for product "
              "'p1', client 'c1.dom.tld' to 'installed' without productVersion and "
              "packageVersion");
  }
  // A software licence without a contract is a bad value (the coercion of the
  // class refuses an empty id first, so the check is reached by a raw object).
  ObjectPtr license = model::from_hash(model::get_object_type("RetailSoftwareLicense"),
                                       Map{{"id", "sl9"}, {"licenseContractId", "lc1"}});
  license->set_raw("licenseContractId", Value());
  try {
    store->call("softwareLicense_insertObject", {{"softwareLicense", Value(license)}});
    ADD_FAILURE();
  } catch (const BackendBadValueError& e) {
    EXPECT_EQ(e.message(), "License contract missing");
  }
}

TEST_F(ConfigDataBackendTest, OptionalChecksCanBeSwitchedOff) {
  fill();
  stack->backend_setOptions(Value(Map{{"additionalReferentialIntegrityChecks", false}}));
  call("configState_create", {{"configId", "no.config"}, {"objectId", "c1.dom.tld"}});
  EXPECT_EQ(count("configState", {{"configId", "no.config"}}), 1u);
  EXPECT_THROW(call("productDependency_create", {{"productId", "prod1"},
                                                 {"productVersion", "1.0"},
                                                 {"packageVersion", "1"},
                                                 {"productAction", "setup"},
                                                 {"requiredProductId", "x"}}),
               BackendBadValueError);
  EXPECT_THROW(
      store->call("productOnClient_insertObject",
                  {{"productOnClient", Value::map({{"type", "ProductOnClient"},
                                                   {"productId", "p1"},
                                                   {"productType", "LocalbootProduct"},
                                                   {"clientId", "c1.dom.tld"},
                                                   {"installationStatus", "installed"}})}}),
      BackendReferentialIntegrityError);
}

TEST_F(ConfigDataBackendTest, ProductStatesOtherThanInstalledLoseTheirVersions) {
  call("productOnClient_create", {{"productId", "p1"},
                                  {"productType", "LocalbootProduct"},
                                  {"clientId", "c1.dom.tld"},
                                  {"installationStatus", "not_installed"},
                                  {"productVersion", "1.0"},
                                  {"packageVersion", "1"}});
  auto stored = objects("productOnClient");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0]->get("productVersion").is_null());
  EXPECT_TRUE(stored[0]->get("packageVersion").is_null());
}

TEST_F(ConfigDataBackendTest, AttributesAndFilterKeysAreValidated) {
  fill();
  try {
    call("host_getObjects", {{"attributes", Value::list({"nosuchattribute"})}});
    ADD_FAILURE();
  } catch (const BackendBadValueError& e) {
    EXPECT_EQ(e.message(), "Class Host has no attribute 'nosuchattribute'");
  }
  EXPECT_THROW(call("host_getObjects", {{"nosuch", "x"}}), BackendBadValueError);
  EXPECT_EQ(count("host", {{"type", "ZorvClient"}}), 2u);
  // Attributes of subclasses are possible attributes of the base class.
  EXPECT_EQ(count("host", {{"depotLocalUrl", Value()}, {"isMasterDepot", Value()}}), 4u);
  EXPECT_EQ(call("auditHardware_getObjects",
                 {{"attributes", Value::list({"anything"})}, {"whatever", Value()}})
                .size(),
            1u);
  // getHashes are the map forms of the same objects.
  Value hashes = call("host_getHashes", {{"id", "c1.dom.tld"}});
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(*hashes.as_list()[0].get("type"), Value("ZorvClient"));
}

TEST_F(ConfigDataBackendTest, StoreKeysAndMissingRecords) {
  fill();
  // One product per depot: another version replaces the record.
  call("productOnDepot_create", {{"productId", "prod1"},
                                 {"productType", "LocalbootProduct"},
                                 {"productVersion", "2.0"},
                                 {"packageVersion", "1"},
                                 {"depotId", "d1.dom.tld"}});
  auto on_depot = objects("productOnDepot", {{"productId", "prod1"}, {"depotId", "d1.dom.tld"}});
  ASSERT_EQ(on_depot.size(), 1u);
  EXPECT_EQ(on_depot[0]->get("productVersion"), Value("2.0"));
  // One state per product and client, whatever the product type says.
  call("productOnClient_create",
       {{"productId", "prod1"}, {"productType", "NetbootProduct"}, {"clientId", "c1.dom.tld"}});
  EXPECT_EQ(count("productOnClient", {{"productId", "prod1"}, {"clientId", "c1.dom.tld"}}), 1u);
  // Deleting what is not there is no error.
  ObjectPtr ghost =
      model::from_hash(model::get_object_type("ZorvClient"), Map{{"id", "ghost.dom.tld"}});
  store->call("host_deleteObjects", {{"hosts", Value(ghost)}});
  EXPECT_EQ(count("host"), 4u);
  // Returned objects are copies: changing one changes nothing stored.
  objects("host", {{"id", "c1.dom.tld"}})[0]->set("description", Value("changed"));
  EXPECT_NE(objects("host", {{"id", "c1.dom.tld"}})[0]->get("description"), Value("changed"));
}

}  // namespace
}  // namespace zorv::backend

namespace zorv::backend {
namespace {

// The store answers exact filters from value indexes: after replacements,
// updates, deletes and compaction they must give what testing every record
// gives.
TEST_F(ConfigDataBackendTest, IndexedReadsEqualFullScans) {
  auto state = [](int product, int client, const char* type) {
    return Value::map({{"type", "ProductOnClient"},
                       {"productId", "p" + std::to_string(product)},
                       {"productType", type},
                       {"clientId", "c" + std::to_string(client) + ".dom.tld"}});
  };
  std::vector<Value> states;
  for (int p = 0; p < 10; ++p)
    for (int c = 0; c < 30; ++c) states.push_back(state(p, c, "LocalbootProduct"));
  call("productOnClient_createObjects", {{"productOnClients", Value(states)}});
  // Replace some with another product type, update others, delete many.
  for (int c = 0; c < 30; c += 3)
    call("productOnClient_insertObject", {{"productOnClient", state(1, c, "NetbootProduct")}});
  for (int c = 1; c < 30; c += 3)
    store->call("productOnClient_updateObject",
                {{"productOnClient", state(2, c, "NetbootProduct")}});
  std::vector<Value> gone;
  for (int p = 4; p < 10; ++p)
    for (int c = 0; c < 30; ++c) gone.push_back(state(p, c, "LocalbootProduct"));
  call("productOnClient_deleteObjects", {{"productOnClients", Value(gone)}});  // compacts
  call("productOnClient_insertObject", {{"productOnClient", state(7, 4, "LocalbootProduct")}});
  call("productOnClient_insertObject", {{"productOnClient", state(1, 0, "LocalbootProduct")}});

  std::vector<ObjectPtr> all = objects("productOnClient");
  const Map filters[] = {
      {{"productType", "NetbootProduct"}},
      {{"productType", "LocalbootProduct"}, {"productId", "p1"}},
      {{"clientId", Value::list({"c4.dom.tld", "c0.dom.tld", "c4.dom.tld"})}},
      {{"productId", "p7"}},
      {{"productId", "p9"}},
      {{"clientId", "nobody"}},
      {{"productId", Value::list({"p1", "p2"})}, {"clientId", "c1*"}},
  };
  for (const Map& filter : filters) {
    SCOPED_TRACE(Value(filter).repr());
    std::vector<std::string> want, got;
    FilterMatcher matcher(filter);
    for (const ObjectPtr& o : all)
      if (matcher.matches(*o)) want.push_back(o->ident());
    for (const ObjectPtr& o : objects("productOnClient", filter)) got.push_back(o->ident());
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(count("productOnClient", {{"productType", "NetbootProduct"}}), 19u);
  EXPECT_EQ(count("productOnClient"), 121u);
}

}  // namespace
}  // namespace zorv::backend
