// Config states: generated defaults, the delete-if-default rule, the check of
// depot assignments, the client-to-depot assignment and the value maps the
// netboot flow reads.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "backend/extended_config_data_backend.h"
#include "backend/extended_rules.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::backend {

using namespace rules;

namespace {
constexpr const char* kDepotConfig = "clientconfig.depot.id";
}  // namespace

std::vector<ObjectPtr> ExtendedConfigDataBackend::config_states(const Value& attributes,
                                                                const Map& filter,
                                                                bool with_defaults) {
  std::vector<ObjectPtr> states = read(*backend(), "configState", attributes, filter);
  if (!with_defaults) return states;

  // Only the objectId and configId filter values restrict the generated states.
  Map pair_filter{{"objectId", filter_value(filter, "objectId")},
                  {"configId", filter_value(filter, "configId")}};
  std::unordered_map<std::string, std::unordered_set<std::string>> stored;
  for (const ObjectPtr& s :
       read(*backend(), "configState", Value::list({"objectId", "configId"}), pair_filter))
    stored[s->get("objectId").str()].insert(s->get("configId").str());

  std::vector<std::string> hosts =
      idents(*this, "host", Map{{"id", filter_value(filter, "objectId")}});
  std::vector<ObjectPtr> configs =
      get_objects(*backend(), "config", Map{{"id", filter_value(filter, "configId")}});
  const model::ClassInfo& state_class = cls("ConfigState");
  for (const ObjectPtr& config : configs) {
    const std::string config_id = config->get("id").str();
    const Value& defaults = config->get("defaultValues");
    for (const std::string& host : hosts) {
      auto found = stored.find(host);
      if (found != stored.end() && found->second.count(config_id)) continue;
      Map hash{{"configId", Value(config_id)}, {"objectId", Value(host)}};
      if (!defaults.is_null()) hash.set("values", defaults);
      ObjectPtr state = model::from_hash(state_class, std::move(hash));
      state->set_generated_default();
      states.push_back(std::move(state));
    }
  }
  return states;
}

bool ExtendedConfigDataBackend::equals_default(const ModelObject& state) {
  std::vector<ObjectPtr> configs =
      get_objects(*backend(), "config", Map{{"id", state.get("configId")}}, {"defaultValues"});
  if (configs.empty()) return false;
  const std::vector<Value>& defaults = items(configs[0]->get("defaultValues"));
  const std::vector<Value>& values = items(state.get("values"));
  if (values.size() != defaults.size()) return false;
  return std::all_of(values.begin(), values.end(), [&](const Value& v) {
    return std::find(defaults.begin(), defaults.end(), v) != defaults.end();
  });
}

void ExtendedConfigDataBackend::check_depot_id(const ModelObject& state) {
  if (state.get("configId") != Value(kDepotConfig)) return;
  const std::vector<Value>& values = items(state.get("values"));
  if (values.empty() || !values[0].truthy()) throw ValueError("No valid depot id given");
  std::string depot_id = forceHostId(values[0]);
  if (idents(*this, "host",
             Map{{"type", "ZorvDepotserver"}, {"id", Value(depot_id)}, {"isMasterDepot", true}})
          .empty())
    throw ValueError(fmt::format("Depot '{}' does not exist or is not a master depot", depot_id));
}

Value ExtendedConfigDataBackend::client_to_depots(const Value& depot_ids, const Value& client_ids,
                                                  bool master_only, const Value& product_ids) {
  Value depot_list = forceHostIdList(depot_ids);
  Value product_list = forceProductIdList(product_ids);
  std::vector<std::string> depots =
      idents(*this, "host", Map{{"type", "ZorvDepotserver"}, {"id", depot_list}});
  if (depots.empty()) return Value::list();
  std::unordered_set<std::string> depot_set(depots.begin(), depots.end());
  std::vector<std::string> clients =
      idents(*this, "host", Map{{"type", "ZorvClient"}, {"id", forceHostIdList(client_ids)}});
  if (clients.empty()) return Value::list();

  std::vector<Value> client_values(clients.begin(), clients.end());
  std::vector<ObjectPtr> states = config_states(
      Value::list(), Map{{"configId", kDepotConfig}, {"objectId", Value(std::move(client_values))}},
      true);
  std::vector<Value> entries;
  std::vector<std::string> used;
  for (const ObjectPtr& state : states) {
    const std::vector<Value>& values = items(state->get("values"));
    const std::string client = state->get("objectId").str();
    if (values.empty() || !values[0].truthy()) {
      log().error("No depot server configured for client {}", client);
      continue;
    }
    const std::string depot = values[0].str();
    if (!depot_set.count(depot)) continue;
    if (std::find(used.begin(), used.end(), depot) == used.end()) used.push_back(depot);
    entries.push_back(Value::map({{"depotId", Value(depot)},
                                  {"clientId", Value(client)},
                                  {"alternativeDepotIds", Value::list()}}));
  }
  if (master_only) return Value(std::move(entries));

  // Per depot (in the order of its first record) the product string: sorted
  // product ids with their versions.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::map<std::string, std::string>> products;
  for (const ObjectPtr& pod :
       get_objects(*this, "productOnDepot", Map{{"productId", product_list}})) {
    const std::string depot = pod->get("depotId").str();
    auto [it, fresh] = products.try_emplace(depot);
    if (fresh) order.push_back(depot);
    it->second[pod->get("productId").str()] =
        pod->get("productVersion").str() + ";" + pod->get("packageVersion").str();
  }
  std::unordered_map<std::string, std::string> product_string;
  for (const auto& [depot, versions] : products) {
    std::string text;
    for (const auto& [product, version] : versions) text += "|" + product + ";" + version;
    product_string[depot] = std::move(text);
  }
  std::unordered_map<std::string, Value> alternatives;
  for (const std::string& depot : used) {
    std::vector<Value> others;
    auto own = product_string.find(depot);
    if (own != product_string.end())
      for (const std::string& other : order)
        if (other != depot && product_string[other] == own->second) others.emplace_back(other);
    alternatives[depot] = Value(std::move(others));
  }
  for (Value& entry : entries)
    entry.as_map().set("alternativeDepotIds", alternatives[entry.as_map().at("depotId").str()]);
  return Value(std::move(entries));
}

void ExtendedConfigDataBackend::add_config_state_methods() {
  add_method(
      make_descriptor("configState_getObjects", {{"attributes", Value::list()}}, "filter"),
      [this](CallArgs& a) {
        return object_values(config_states(a[0], a.keywords, option_on("addConfigStateDefaults")));
      });

  add_method(make_descriptor("configState_insertObject", {{"configState"}}), [this](CallArgs& a) {
    ObjectPtr state = model::forceObjectClass(a[0], cls("ConfigState"));
    if (option_on("deleteConfigStateIfDefault") && equals_default(*state)) {
      log().debug("Not inserting config state {}, because it does not differ from defaults",
                  state->repr());
      return Value();
    }
    check_depot_id(*state);
    backend()->call_one("configState_insertObject", Value(state));
    return Value();
  });

  add_method(make_descriptor("configState_updateObject", {{"configState"}}), [this](CallArgs& a) {
    ObjectPtr state = model::forceObjectClass(a[0], cls("ConfigState"));
    if (option_on("deleteConfigStateIfDefault") && equals_default(*state)) {
      log().debug("Deleting config state {}, because it does not differ from defaults",
                  state->repr());
      return backend()->call_one("configState_deleteObjects", Value(state));
    }
    check_depot_id(*state);
    return backend()->call_one("configState_updateObject", Value(state));
  });

  add_method(make_descriptor("configState_getClientToDepotserver", {{"depotIds", Value::list()},
                                                                    {"clientIds", Value::list()},
                                                                    {"masterOnly", Value(true)},
                                                                    {"productIds", Value::list()}}),
             [this](CallArgs& a) { return client_to_depots(a[0], a[1], forceBool(a[2]), a[3]); });

  // objectId -> configId -> values, with every config's defaults filled in
  // for hosts without a stored state when with_defaults is true.
  add_method(
      make_descriptor("configState_getValues", {{"config_ids", Value::list()},
                                                {"object_ids", Value::list()},
                                                {"with_defaults", Value(true)}}),
      [this](CallArgs& a) {
        Map filter{{"configId", forceUnicodeList(a[0])}, {"objectId", forceHostIdList(a[1])}};
        Map result;
        for (const ObjectPtr& state : config_states(Value::list(), filter, forceBool(a[2]))) {
          Value& per_host = result[state->get("objectId").str()];
          if (!per_host.is_map()) per_host = Value(Map());
          const Value& values = state->get("values");
          per_host.as_map().set(state->get("configId").str(),
                                values.is_null() ? Value::list() : values);
        }
        return Value(std::move(result));
      });
}

}  // namespace zorv::backend
