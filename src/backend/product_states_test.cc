#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

class ProductStateTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    stack->set_clock([this] { return clock; });
  }
  void set(const char* option, bool on) { stack->options().set(option, Value(on)); }
  Value pod(const char* product, const char* version, const char* depot) {
    return Value::map({{"productId", product},
                       {"productType", "LocalbootProduct"},
                       {"productVersion", version},
                       {"packageVersion", "1"},
                       {"depotId", depot}});
  }
  std::vector<std::string> states(const Map& filter = {}) {
    std::vector<std::string> out;
    for (const auto& s : objects("productOnClient", filter))
      out.push_back(s->get("clientId").str() + " " + s->get("productId").str() + " " +
                    s->get("installationStatus").str() + "/" + s->get("actionRequest").str() +
                    (s->is_generated_default() ? " generated" : ""));
    return out;
  }
  ObjectPtr stored_state(const char* client, const char* product) {
    auto found =
        get_objects(*store, "productOnClient", {{"clientId", client}, {"productId", product}});
    return found.empty() ? nullptr : found[0];
  }
  std::string clock = "2026-01-02 03:04:05";
};

TEST_F(ProductStateTest, OneRecordPerProductAndDepotAndProductRemoval) {
  fill();  // prod1 1.0 on d1, 2.0 on cs
  call("host_createZorvDepotserver", {{"id", "d2.dom.tld"}});
  call("productOnDepot_insertObject", {{"productOnDepot", pod("prod1", "1.0", "d2.dom.tld")}});
  // d1 moves to 2.0 (updateObjects: no record of that version, so insert)
  call("productOnDepot_updateObjects", {{"productOnDepots", pod("prod1", "2.0", "d1.dom.tld")}});
  auto on_d1 =
      get_objects(*store, "productOnDepot", {{"depotId", "d1.dom.tld"}, {"productId", "prod1"}});
  ASSERT_EQ(on_d1.size(), 1u);
  EXPECT_EQ(on_d1[0]->get("productVersion"), Value("2.0"));
  // 1.0 is still held by d2.
  EXPECT_EQ(count("product", {{"id", "prod1"}, {"productVersion", "1.0"}}), 1u);
  // productOnDepot_delete removes no product ...
  call("productOnDepot_delete", {{"productId", "prod1"}, {"depotId", "d2.dom.tld"}});
  EXPECT_EQ(count("product", {{"id", "prod1"}, {"productVersion", "1.0"}}), 1u);
  // ... productOnDepot_deleteObjects removes the version no depot holds.
  call("productOnDepot_insertObject", {{"productOnDepot", pod("prod1", "1.0", "d2.dom.tld")}});
  call("productOnDepot_deleteObjects", {{"productOnDepots", pod("prod1", "1.0", "d2.dom.tld")}});
  EXPECT_EQ(count("product", {{"id", "prod1"}, {"productVersion", "1.0"}}), 0u);
  EXPECT_EQ(count("productProperty", {{"productId", "prod1"}, {"productVersion", "1.0"}}), 0u);
  EXPECT_EQ(count("product", {{"id", "prod1"}, {"productVersion", "2.0"}}), 1u);
  // Deleting one of two depots holding 2.0 keeps it.
  call("productOnDepot_deleteObjects", {{"productOnDepots", pod("prod1", "2.0", "d1.dom.tld")}});
  EXPECT_EQ(count("product", {{"id", "prod1"}, {"productVersion", "2.0"}}), 1u);
}

TEST_F(ProductStateTest, GeneratedDefaultStates) {
  fill();  // c1, c2 on d1 (prod1, win10); both have a stored prod1 state
  call("host_createZorvClient", {{"id", "c3.dom.tld"}});
  call("host_createZorvClient", {{"id", "lost.dom.tld"}});
  store->call("configState_insertObject",  // past the depot-id check
              {{"configState", Value::map({{"type", "ConfigState"},
                                           {"configId", "clientconfig.depot.id"},
                                           {"objectId", "lost.dom.tld"},
                                           {"values", Value::list()}})}});
  call("productOnClient_updateObject",
       {{"productOnClient", Value::map({{"productId", "win10"},
                                        {"productType", "NetbootProduct"},
                                        {"clientId", "c3.dom.tld"},
                                        {"actionRequest", "setup"}})}});
  using L = std::vector<std::string>;
  EXPECT_EQ(states({{"clientId", "c3.dom.tld"}}), L{"c3.dom.tld win10 not_installed/setup"});
  set("addProductOnClientDefaults", true);
  EXPECT_EQ(states({{"clientId", Value::list({"c1.dom.tld", "c3.dom.tld", "lost.dom.tld"})}}),
            (L{"c1.dom.tld prod1 installed/none", "c3.dom.tld win10 not_installed/setup",
               "c1.dom.tld win10 not_installed/none generated",
               "c3.dom.tld prod1 not_installed/none generated"}));
  EXPECT_EQ(states({{"clientId", "c3.dom.tld"}, {"installationStatus", "installed"}}), L{});
  EXPECT_EQ(
      states({{"clientId", "c3.dom.tld"}, {"actionRequest", Value::list({"setup", "none"})}}),
      (L{"c3.dom.tld win10 not_installed/setup", "c3.dom.tld prod1 not_installed/none generated"}));
  EXPECT_EQ(states({{"clientId", "c3.dom.tld"}, {"productId", "prod1"}}),
            L{"c3.dom.tld prod1 not_installed/none generated"});
  EXPECT_EQ(store->count("productOnClient"), 3u);
  // The sequence option alone: the plain query, with the four state attributes.
  set("addProductOnClientDefaults", false);
  set("processProductOnClientSequence", true);
  EXPECT_EQ(states({{"clientId", "c3.dom.tld"}}), L{"c3.dom.tld win10 not_installed/setup"});
  auto partial = object_list(stack->call("productOnClient_getObjects", {Value::list({"productId"})},
                                         {{"clientId", "c3.dom.tld"}}));
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0]->get("actionRequest"), Value("setup"));
}

TEST_F(ProductStateTest, VersionRulesAndModificationTime) {
  fill();
  struct Case {
    const char* name;
    Map given;
    const char* method;
    std::string want;  // status/versions/actionResult of the stored state
  };
  auto state = [](Map extra) {
    Map m{{"productId", "win10"}, {"productType", "NetbootProduct"}, {"clientId", "c2.dom.tld"}};
    for (auto& [k, v] : extra) m.set(k, v);
    return Value(m);
  };
  auto stored = [&] {
    ObjectPtr s = stored_state("c2.dom.tld", "win10");
    return s->get("installationStatus").str() + " " + s->get("productVersion").repr() + "-" +
           s->get("packageVersion").repr() + " " + s->get("actionResult").repr() + " " +
           s->get("modificationTime").str();
  };
  const Case cases[] = {
      {"installed without versions takes the depot's",
       {{"installationStatus", "installed"}, {"actionResult", "successful"}},
       "productOnClient_updateObjects",
       "installed '1.0'-'3' 'successful' 2026-01-02 03:04:05"},
      {"update form keeps a stored actionResult",
       {{"installationStatus", "installed"}},
       "productOnClient_updateObjects",
       "installed '1.0'-'3' 'successful' 2026-01-02 03:04:05"},
      {"insert form clears it",
       {{"installationStatus", "installed"}, {"productVersion", "9"}, {"packageVersion", "9"}},
       "productOnClient_createObjects",
       "installed '9'-'9' None 2026-01-02 03:04:05"},
      {"not_installed clears the versions",
       {{"installationStatus", "not_installed"}},
       "productOnClient_updateObjects",
       "not_installed None-None None 2026-01-02 03:04:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call(c.method, {{"productOnClients", state(c.given)}});
    EXPECT_EQ(stored(), c.want);
  }
  // Every write stamps the time, also when nothing else changes.
  clock = "2026-02-02 00:00:00";
  call("productOnClient_updateObjects", {{"productOnClients", state({})}});
  EXPECT_EQ(stored_state("c2.dom.tld", "win10")->get("modificationTime"),
            Value("2026-02-02 00:00:00"));

  // No depot for the client, or the product not on the depot.
  call("host_createZorvClient", {{"id", "nodepot.dom.tld"}});
  call("configState_create", {{"configId", "clientconfig.depot.id"},
                              {"objectId", "nodepot.dom.tld"},
                              {"values", Value::list({"cs.dom.tld"})}});
  auto install = [&] {
    return error_of([&] {
      call("productOnClient_updateObjects",
           {{"productOnClients", Value::map({{"productId", "win10"},
                                             {"productType", "NetbootProduct"},
                                             {"clientId", "nodepot.dom.tld"},
                                             {"installationStatus", "installed"}})}});
    });
  };
  const std::string refused =
      "BackendError: Cannot set productInstallationStatus 'installed' for product 'win10' on "
      "client 'nodepot.dom.tld': product/package version not set and ";
  EXPECT_EQ(install(), refused + "product not found on depot 'cs.dom.tld'");
  call("configState_delete",
       {{"configId", "clientconfig.depot.id"}, {"objectId", "nodepot.dom.tld"}});
  call("config_delete", {{"id", "clientconfig.depot.id"}});
  EXPECT_EQ(install(), refused + "depot for client not found");
  EXPECT_EQ(stored_state("nodepot.dom.tld", "win10"), nullptr);
}

TEST_F(ProductStateTest, PropertyStatesFromTheDepot) {
  fill();  // c1, c2 have own prop states; d1 has 'b'
  call("host_createZorvClient", {{"id", "c3.dom.tld"}});
  auto values = [&](Map filter) {
    std::vector<std::string> out;
    for (const auto& s : objects("productPropertyState", filter))
      out.push_back(s->get("objectId").str() + "=" + s->get("values").repr());
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(values({{"objectId", "c3.dom.tld"}}), L{});
  stack->options().set("addProductPropertyStateDefaults", Value(true));
  EXPECT_EQ(values({{"objectId", "c3.dom.tld"}}), L{"c3.dom.tld=['b']"});
  EXPECT_EQ(values({{"objectId", "c1.dom.tld"}}), L{"c1.dom.tld=['a']"});
  EXPECT_EQ(values({{"objectId", "d1.dom.tld"}}), L{"d1.dom.tld=['b']"});
  EXPECT_EQ(values({}),
            (L{"c1.dom.tld=['a']", "c2.dom.tld=['a']", "d1.dom.tld=['b']", "c3.dom.tld=['b']"}));

  // The netboot flow's map: property defaults < depot state < own state.
  call("productProperty_createUnicode", {{"productId", "win10"},
                                         {"productVersion", "1.0"},
                                         {"packageVersion", "3"},
                                         {"propertyId", "lang"},
                                         {"defaultValues", Value::list({"en"})}});
  Value got = call("productPropertyState_getValues",
                   {{"object_ids", Value::list({"c1.dom.tld", "c3.dom.tld"})}});
  EXPECT_EQ(got.repr(),
            "{'c1.dom.tld': {'prod1': {'prop': ['a']}, 'win10': {'lang': ['en']}}, "
            "'c3.dom.tld': {'prod1': {'prop': ['b']}, 'win10': {'lang': ['en']}}}");
  got = call("productPropertyState_getValues", {{"product_ids", Value::list({"prod1"})},
                                                {"object_ids", Value::list({"c3.dom.tld"})},
                                                {"with_defaults", false}});
  EXPECT_EQ(got.repr(), "{}");
}

}  // namespace
}  // namespace zorv::backend
