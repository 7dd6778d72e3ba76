#include <atomic>
#include <thread>

#include "backend/test_stack.h"
#include "foundation/errors.h"

namespace zorv::backend {
namespace {

class ConfigStateTest : public StackTest {
 protected:
  void set(const char* option, bool on) { stack->options().set(option, Value(on)); }
  std::vector<std::string> described(const std::vector<ObjectPtr>& states) {
    std::vector<std::string> out;
    for (const auto& s : states)
      out.push_back(s->get("objectId").str() + " " + s->get("configId").str() + " " +
                    s->get("values").repr() + (s->is_generated_default() ? " generated" : ""));
    return out;
  }
  void add_depot(const char* id, bool master = true) {
    call("host_createZorvDepotserver", {{"id", id}, {"isMasterDepot", master}});
  }
  void assign(const char* client, const char* depot) {
    call("configState_create", {{"configId", "clientconfig.depot.id"},
                                {"objectId", client},
                                {"values", Value::list({depot})}});
  }
  void hold(const char* depot, const char* product, const char* version, const char* package) {
    call("product_createLocalboot",
         {{"id", product}, {"productVersion", version}, {"packageVersion", package}});
    call("productOnDepot_create", {{"productId", product},
                                   {"productType", "LocalbootProduct"},
                                   {"productVersion", version},
                                   {"packageVersion", package},
                                   {"depotId", depot}});
  }
};

TEST_F(ConfigStateTest, GeneratedDefaultsForEveryHostKind) {
  fill();
  EXPECT_EQ(described(objects("configState", {{"objectId", "d1.dom.tld"}})),
            std::vector<std::string>{});
  set("addConfigStateDefaults", true);
  EXPECT_EQ(described(objects("configState", {{"objectId", "d1.dom.tld"}})),
            (std::vector<std::string>{"d1.dom.tld clientconfig.depot.id ['d1.dom.tld'] generated",
                                      "d1.dom.tld some.flag [False] generated"}));
  // Stored first, then per config and host; values filter only the stored.
  EXPECT_EQ(
      described(objects("configState", {{"configId", "clientconfig.depot.id"},
                                        {"values", Value::list({"none.dom.tld"})}})),
      (std::vector<std::string>{"c2.dom.tld clientconfig.depot.id ['d1.dom.tld'] generated",
                                "d1.dom.tld clientconfig.depot.id ['d1.dom.tld'] generated",
                                "cs.dom.tld clientconfig.depot.id ['d1.dom.tld'] generated"}));
  // The store holds nothing of it.
  EXPECT_EQ(store->count("configState"), 2u);
  // updateObjects of a generated default stores it.
  call("configState_updateObjects",
       {{"configStates", Value::map({{"configId", "some.flag"},
                                     {"objectId", "cs.dom.tld"},
                                     {"values", Value::list({true})}})}});
  EXPECT_EQ(store->count("configState"), 3u);
}

TEST_F(ConfigStateTest, DeleteIfDefault) {
  fill();
  call("config_createUnicode", {{"id", "multi"},
                                {"multiValue", true},
                                {"possibleValues", Value::list({"a", "b", "c"})},
                                {"defaultValues", Value::list({"b", "a"})}});
  set("deleteConfigStateIfDefault", true);
  auto state = [](Value values) {
    return Value::map({{"configId", "multi"}, {"objectId", "c1.dom.tld"}, {"values", values}});
  };
  auto stored = [&] { return count("configState", {{"configId", "multi"}}); };
  call("configState_insertObject", {{"configState", state(Value::list({"a", "b"}))}});
  EXPECT_EQ(stored(), 0u);
  call("configState_insertObject", {{"configState", state(Value::list({"a"}))}});
  EXPECT_EQ(stored(), 1u);
  call("configState_updateObject", {{"configState", state(Value::list({"b", "a"}))}});
  EXPECT_EQ(stored(), 0u);
  call("configState_insertObject", {{"configState", state(Value::list({"a", "b", "c"}))}});
  EXPECT_EQ(stored(), 1u);
  // A depot assignment equal to its default is not checked against the depots.
  call("config_updateObject",
       {{"config", Value::map({{"type", "UnicodeConfig"},
                               {"id", "clientconfig.depot.id"},
                               {"defaultValues", Value::list({"gone.dom.tld"})}})}});
  const Value gone = Value::map({{"configId", "clientconfig.depot.id"},
                                 {"objectId", "c1.dom.tld"},
                                 {"values", Value::list({"gone.dom.tld"})}});
  EXPECT_EQ(error_of([&] { call("configState_insertObject", {{"configState", gone}}); }), "");
  EXPECT_EQ(
      count("configState", {{"objectId", "c1.dom.tld"}, {"configId", "clientconfig.depot.id"}}),
      1u);
  call("configState_updateObject", {{"configState", gone}});
  EXPECT_EQ(
      count("configState", {{"objectId", "c1.dom.tld"}, {"configId", "clientconfig.depot.id"}}),
      0u);
}

TEST_F(ConfigStateTest, DepotAssignmentMustNameAMasterDepot) {
  fill();
  add_depot("slave.dom.tld", false);
  struct Case {
    Value values;
    std::string error;
  };
  const Case cases[] = {
      {Value::list(), "ValueError: No valid depot id given"},
      {Value::list({""}), "ValueError: No valid depot id given"},
      {Value::list({"nodepot.dom.tld"}),
       "ValueError: Depot 'nodepot.dom.tld' does not exist or is not a master depot"},
      {Value::list({"slave.dom.tld"}),
       "ValueError: Depot 'slave.dom.tld' does not exist or is not a master depot"},
      {Value::list({"c2.dom.tld"}),
       "ValueError: Depot 'c2.dom.tld' does not exist or is not a master depot"},
      {Value::list({"D1.dom.tld", "not checked"}), ""},
      {Value::list({"cs.dom.tld"}), ""},  // the configuration server is a depot server
  };
  for (const char* method : {"configState_insertObject", "configState_updateObject"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.values.repr());
      Value state = Value::map({{"configId", "clientconfig.depot.id"},
                                {"objectId", "c2.dom.tld"},
                                {"values", c.values}});
      EXPECT_EQ(error_of([&] { call(method, {{"configState", state}}); }), c.error);
    }
  // Other configs are not checked.
  EXPECT_EQ(error_of([&] {
              call("configState_insertObject",
                   {{"configState", Value::map({{"configId", "some.flag"},
                                                {"objectId", "c2.dom.tld"},
                                                {"values", Value::list()}})}});
            }),
            "");
}

TEST_F(ConfigStateTest, ClientToDepotAssignment) {
  fill();  // c1 stored on d1, c2 by default on d1
  add_depot("d2.dom.tld");
  add_depot("d3.dom.tld");
  add_depot("d4.dom.tld");
  call("host_createZorvClient", {{"id", "c3.dom.tld"}});
  call("host_createZorvClient", {{"id", "c4.dom.tld"}});
  assign("c3.dom.tld", "d2.dom.tld");
  assign("c4.dom.tld", "d4.dom.tld");
  // d1 holds prod1 1.0-1 and win10 1.0-3 (fixture); d2 the same; d3 one
  // product more; d4 another package version.
  for (const char* depot : {"d2.dom.tld", "d3.dom.tld"}) {
    hold(depot, "prod1", "1.0", "1");
    hold(depot, "win10", "1.0", "3");
  }
  hold("d3.dom.tld", "extra", "1.0", "1");
  hold("d4.dom.tld", "prod1", "1.0", "1");
  hold("d4.dom.tld", "win10", "1.0", "4");

  auto assignment = [&](Map args) {
    std::vector<std::string> out;
    const Value result = call("configState_getClientToDepotserver", args);
    for (const Value& e : result.as_list())
      out.push_back(e.as_map().at("clientId").str() + "@" + e.as_map().at("depotId").str() + " " +
                    e.as_map().at("alternativeDepotIds").repr());
    return out;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(assignment({}), (L{"c1.dom.tld@d1.dom.tld []", "c3.dom.tld@d2.dom.tld []",
                               "c4.dom.tld@d4.dom.tld []", "c2.dom.tld@d1.dom.tld []"}));
  EXPECT_EQ(assignment({{"clientIds", Value::list({"nobody.dom.tld"})}}), L{});
  EXPECT_EQ(assignment({{"clientIds", "d1.dom.tld"}}), L{});  // not a client
  EXPECT_EQ(assignment({{"depotIds", "d2.dom.tld"}}), L{"c3.dom.tld@d2.dom.tld []"});
  EXPECT_EQ(assignment({{"clientIds", Value::list({"c1.dom.tld", "c3.dom.tld", "c4.dom.tld"})},
                        {"masterOnly", false}}),
            (L{"c1.dom.tld@d1.dom.tld ['d2.dom.tld']", "c3.dom.tld@d2.dom.tld ['d1.dom.tld']",
               "c4.dom.tld@d4.dom.tld []"}));
  // Asked for prod1 alone, every depot but cs (2.0) holds the same version.
  EXPECT_EQ(
      assignment({{"clientIds", "c4.dom.tld"}, {"masterOnly", false}, {"productIds", "prod1"}}),
      (L{"c4.dom.tld@d4.dom.tld ['d1.dom.tld', 'd2.dom.tld', 'd3.dom.tld']"}));
  // A client without usable depot id (written past the check) is skipped.
  store->call("configState_updateObject",
              {{"configState", Value::map({{"type", "ConfigState"},
                                           {"configId", "clientconfig.depot.id"},
                                           {"objectId", "c4.dom.tld"},
                                           {"values", Value::list()}})}});
  EXPECT_EQ(assignment({{"clientIds", "c4.dom.tld"}}), L{});
  EXPECT_THROW(assignment({{"clientIds", "not a host"}}), ValueError);
}

TEST_F(ConfigStateTest, DefaultsForTheAssignmentNeverShowElsewhere) {
  fill();
  EXPECT_EQ(call("configState_getClientToDepotserver").as_list().size(), 2u);
  EXPECT_EQ(stack->backend_getOptions().at("addConfigStateDefaults"), Value(false));
  std::atomic<bool> stop{false};
  std::atomic<int> seen_generated{0};
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i)
      for (const ObjectPtr& s : objects("configState"))
        if (s->is_generated_default()) ++seen_generated;
    stop = true;
  });
  for (int i = 0; i < 2000 && !stop; ++i) call("configState_getClientToDepotserver");
  reader.join();
  EXPECT_EQ(seen_generated, 0);
}

TEST_F(ConfigStateTest, ValuesForTheNetbootFlow) {
  fill();
  Value values = call("configState_getValues", {{"object_ids", Value::list({"c2.dom.tld"})}});
  EXPECT_EQ(values.repr(),
            "{'c2.dom.tld': {'some.flag': [True], 'clientconfig.depot.id': ['d1.dom.tld']}}");
  values = call("configState_getValues",
                {{"object_ids", Value::list({"c2.dom.tld"})}, {"with_defaults", false}});
  EXPECT_EQ(values.repr(), "{'c2.dom.tld': {'some.flag': [True]}}");
}

}  // namespace
}  // namespace zorv::backend
