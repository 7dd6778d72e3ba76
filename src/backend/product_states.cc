// Products on depots and clients: one record per product and depot, product
// removal after the last depot, generated default product states, the
// version rules of product-state writes, property states inherited from the
// client's depot and the property values the netboot flow reads.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "backend/extended_config_data_backend.h"
#include "backend/extended_rules.h"
#include "backend/filter_matcher.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::backend {

using namespace rules;

namespace {

// The state attributes of a product state with their default values. (The
// name "targetState" is sometimes used for these, but no class has it; the
// attribute meant is targetConfiguration.)
const std::vector<std::pair<std::string, Value>>& state_keys() {
  static const std::vector<std::pair<std::string, Value>> keys = {
      {"installationStatus", Value("not_installed")},
      {"actionRequest", Value("none")},
      {"productVersion", Value()},
      {"packageVersion", Value()},
      {"modificationTime", Value()},
      {"targetConfiguration", Value()},
      {"lastAction", Value()},
      {"actionProgress", Value()},
      {"actionResult", Value()}};
  return keys;
}

bool default_state_matches(const Map& filter) {
  for (const auto& [key, default_value] : state_keys()) {
    const Value* wanted = filter.get(key);
    if (!wanted || !wanted->truthy()) continue;
    const Value values = forceList(*wanted);
    const std::vector<Value>& list = values.as_list();
    if (std::find(list.begin(), list.end(), default_value) == list.end()) return false;
  }
  return true;
}

std::string key_of(const ModelObject& o, std::initializer_list<const char*> names) {
  std::string key;
  for (const char* name : names) {
    key += o.get(name).str();
    key += '\x1f';
  }
  return key;
}

// The depots of client-to-depot entries in the order of their first entry,
// and each depot's clients in entry order.
struct ClientsByDepot {
  std::vector<std::string> depots;
  std::unordered_map<std::string, std::vector<std::string>> clients_of;
};
ClientsByDepot clients_by_depot(const Value& entries) {
  ClientsByDepot out;
  for (const Value& entry : entries.as_list()) {
    const std::string depot = entry.as_map().at("depotId").str();
    auto [it, fresh] = out.clients_of.try_emplace(depot);
    if (fresh) out.depots.push_back(depot);
    it->second.push_back(entry.as_map().at("clientId").str());
  }
  return out;
}

}  // namespace

Value ExtendedConfigDataBackend::write_product_state(const Value& argument, bool update) {
  ObjectPtr given = model::forceObjectClass(argument, cls("ProductOnClient"));
  std::vector<ObjectPtr> stored = get_objects(
      *backend(), "productOnClient",
      Map{{"productId", given->get("productId")}, {"clientId", given->get("clientId")}});
  ObjectPtr next;
  if (!stored.empty()) {
    next = stored[0]->clone();
    if (!update)
      log().info("Updating productOnClient {} instead of creating a new one", given->repr());
    next->update(*given, !update);
  } else {
    next = given->clone();
  }
  const Value status = next->get("installationStatus");
  if (status.truthy()) {
    if (status == Value("installed")) {
      if (!next->get("productVersion").truthy() || !next->get("packageVersion").truthy()) {
        const std::string product = next->get("productId").str();
        const std::string client = next->get("clientId").str();
        Value entries = client_to_depots(Value::list(), Value(client), true, Value::list());
        if (entries.as_list().empty())
          throw BackendError(fmt::format(
              "Cannot set productInstallationStatus 'installed' for product '{}' on client "
              "'{}': product/package version not set and depot for client not found",
              product, client));
        const Value depot = entries.as_list()[0].as_map().at("depotId");
        std::vector<ObjectPtr> pods = get_objects(
            *backend(), "productOnDepot", Map{{"depotId", depot}, {"productId", Value(product)}});
        if (pods.empty())
          throw BackendError(fmt::format(
              "Cannot set productInstallationStatus 'installed' for product '{}' on client "
              "'{}': product/package version not set and product not found on depot '{}'",
              product, client, depot.str()));
        next->set("productVersion", pods[0]->get("productVersion"));
        next->set("packageVersion", pods[0]->get("packageVersion"));
      }
    } else {
      next->set_raw("productVersion", Value());
      next->set_raw("packageVersion", Value());
    }
  }
  next->set("modificationTime", Value(now()));
  return backend()->call_one("productOnClient_insertObject", Value(next));
}

void ExtendedConfigDataBackend::add_product_methods() {
  add_method(
      make_descriptor("productOnDepot_insertObject", {{"productOnDepot"}}), [this](CallArgs& a) {
        ObjectPtr pod = model::forceObjectClass(a[0], cls("ProductOnDepot"));
        std::vector<ObjectPtr> existing = get_objects(
            *backend(), "productOnDepot",
            Map{{"productId", pod->get("productId")}, {"depotId", pod->get("depotId")}});
        if (!existing.empty()) {
          log().info("Updating productOnDepot {} instead of creating a new one", pod->repr());
          ObjectPtr merged = existing[0]->clone();
          merged->update(*pod, true);
          pod = merged;
        }
        backend()->call_one("productOnDepot_insertObject", Value(pod));
        return Value();
      });

  add_method(make_descriptor("productOnDepot_deleteObjects", {{"productOnDepots"}}), [this](
                                                                                         CallArgs&
                                                                                             a) {
    std::vector<ObjectPtr> pods = model::forceObjectClassList(a[0], cls("ProductOnDepot"));
    std::vector<std::tuple<Value, Value, Value>> versions;
    for (const ObjectPtr& pod : pods) {
      auto version = std::make_tuple(pod->get("productId"), pod->get("productVersion"),
                                     pod->get("packageVersion"));
      if (std::find(versions.begin(), versions.end(), version) == versions.end())
        versions.push_back(std::move(version));
    }
    Value result = backend()->call_one("productOnDepot_deleteObjects", object_values(pods));
    for (const auto& [product, version, package] : versions) {
      Map filter{{"productId", product}, {"productVersion", version}, {"packageVersion", package}};
      if (!call("productOnDepot_getIdents", filter).as_list().empty()) continue;
      std::vector<ObjectPtr> gone = get_objects(*backend(), "product",
                                                Map{{"id", Value::list({product})},
                                                    {"productVersion", Value::list({version})},
                                                    {"packageVersion", Value::list({package})}});
      if (!gone.empty()) backend()->call_one("product_deleteObjects", object_values(gone));
    }
    return result;
  });

  add_method(
      make_descriptor("productOnClient_getObjects", {{"attributes", Value::list()}}, "filter"),
      [this](CallArgs& a) {
        const Map& filter = a.keywords;
        const bool add_defaults = option_on("addProductOnClientDefaults");
        const bool sequence = option_on("processProductOnClientSequence");
        const bool adjusting = (add_defaults && default_state_matches(filter)) || sequence;
        Map store_filter = filter;
        if (adjusting)
          for (const auto& [key, unused] : state_keys()) store_filter.erase(key);
        Value attributes = a[0];
        if ((add_defaults || sequence) && attributes.truthy()) {
          attributes = forceUnicodeList(attributes);
          for (const char* name :
               {"installationStatus", "actionRequest", "productVersion", "packageVersion"})
            if (std::find(attributes.as_list().begin(), attributes.as_list().end(), Value(name)) ==
                attributes.as_list().end())
              attributes.as_list().emplace_back(name);
        }
        std::vector<ObjectPtr> states =
            read(*backend(), "productOnClient", attributes, store_filter);
        if (!adjusting) return object_values(states);

        if (add_defaults) {
          std::vector<std::string> hosts =
              idents(*this, "host", Map{{"id", filter_value(filter, "clientId")}});
          if (!hosts.empty()) {
            std::vector<Value> host_values(hosts.begin(), hosts.end());
            Value entries =
                client_to_depots(Value::list(), Value(std::move(host_values)), true, Value::list());
            const auto [depots, clients_of] = clients_by_depot(entries);
            std::unordered_set<std::string> stored;
            for (const ObjectPtr& s : states) stored.insert(key_of(*s, {"clientId", "productId"}));
            const model::ClassInfo& state_class = cls("ProductOnClient");
            for (const std::string& depot : depots) {
              std::vector<ObjectPtr> pods =
                  get_objects(*backend(), "productOnDepot",
                              Map{{"depotId", Value(depot)},
                                  {"productId", filter_value(filter, "productId")},
                                  {"productType", filter_value(filter, "productType")}});
              for (const std::string& client : clients_of.at(depot))
                for (const ObjectPtr& pod : pods) {
                  if (stored.count(client + '\x1f' + pod->get("productId").str() + '\x1f'))
                    continue;
                  ObjectPtr state =
                      model::from_hash(state_class, Map{{"productId", pod->get("productId")},
                                                        {"productType", pod->get("productType")},
                                                        {"clientId", Value(client)},
                                                        {"installationStatus", "not_installed"},
                                                        {"actionRequest", "none"}});
                  state->set_generated_default();
                  states.push_back(std::move(state));
                }
            }
          }
        }
        if (sequence)
          states =
              object_list(call("productOnClient_generateSequence", {object_values(states)}, {}));
        FilterMatcher matcher(filter);
        std::vector<Value> out;
        for (const ObjectPtr& state : states)
          if (matcher.matches(state->to_hash())) out.emplace_back(state);
        return Value(std::move(out));
      });

  add_method(make_descriptor("productOnClient_insertObject", {{"productOnClient"}}),
             [this](CallArgs& a) {
               write_product_state(a[0], false);
               return Value();
             });
  add_method(make_descriptor("productOnClient_updateObject", {{"productOnClient"}}),
             [this](CallArgs& a) {
               write_product_state(a[0], true);
               return Value();
             });
  // Service operations that hand their list back unchanged; the sequence and
  // dependency options route lists through them.
  for (const char* name : {"productOnClient_generateSequence", "productOnClient_addDependencies"})
    add_method(make_descriptor(name, {{"productOnClients"}}), [](CallArgs& a) { return a[0]; });

  add_method(
      make_descriptor("productPropertyState_getObjects", {{"attributes", Value::list()}}, "filter"),
      [this](CallArgs& a) {
        const Map& filter = a.keywords;
        std::vector<ObjectPtr> states = read(*backend(), "productPropertyState", a[0], filter);
        if (!option_on("addProductPropertyStateDefaults")) return object_values(states);
        Value entries =
            client_to_depots(Value::list(), filter_value(filter, "objectId"), true, Value::list());
        const auto [depots, clients_of] = clients_by_depot(entries);
        std::unordered_set<std::string> stored;
        for (const ObjectPtr& s : read(*backend(), "productPropertyState",
                                       Value::list({"objectId", "productId", "propertyId"}),
                                       Map{{"objectId", filter_value(filter, "objectId")},
                                           {"productId", filter_value(filter, "productId")},
                                           {"propertyId", filter_value(filter, "propertyId")}}))
          stored.insert(key_of(*s, {"objectId", "productId", "propertyId"}));
        const model::ClassInfo& state_class = cls("ProductPropertyState");
        std::vector<ObjectPtr> added;
        for (const std::string& depot : depots) {
          Map depot_filter = filter;
          depot_filter.set("objectId", Value(depot));
          for (const ObjectPtr& depot_state :
               read(*backend(), "productPropertyState", a[0], depot_filter))
            for (const std::string& client : clients_of.at(depot)) {
              if (stored.count(client + '\x1f' + depot_state->get("productId").str() + '\x1f' +
                               depot_state->get("propertyId").str() + '\x1f'))
                continue;
              Map hash{{"productId", depot_state->get("productId")},
                       {"propertyId", depot_state->get("propertyId")},
                       {"objectId", Value(client)}};
              if (!depot_state->get("values").is_null())
                hash.set("values", depot_state->get("values"));
              added.push_back(model::from_hash(state_class, std::move(hash)));
            }
        }
        states.insert(states.end(), added.begin(), added.end());
        return object_values(states);
      });

  // objectId -> productId -> propertyId -> values. With defaults, a host's
  // values start from the property defaults of the product version on its
  // depot (a depot server: its own), then its depot's states, then its own.
  add_method(
      make_descriptor("productPropertyState_getValues", {{"product_ids", Value::list()},
                                                         {"property_ids", Value::list()},
                                                         {"object_ids", Value::list()},
                                                         {"with_defaults", Value(true)}}),
      [this](CallArgs& a) {
        const Value product_ids = forceProductIdList(a[0]);
        const Value property_ids = forceUnicodeList(a[1]);
        const Value object_ids = forceHostIdList(a[2]);
        Map result;
        auto put = [&](const std::string& host, const ObjectPtr& record,
                       const std::string& values_attribute) {
          Value& per_host = result[host];
          if (!per_host.is_map()) per_host = Value(Map());
          Value& per_product = per_host.as_map()[record->get("productId").str()];
          if (!per_product.is_map()) per_product = Value(Map());
          const Value& values = record->get(values_attribute);
          per_product.as_map().set(record->get("propertyId").str(),
                                   values.is_null() ? Value::list() : values);
        };
        auto own_states = [&](const Value& objects) {
          return get_objects(
              *backend(), "productPropertyState",
              Map{{"objectId", objects}, {"productId", product_ids}, {"propertyId", property_ids}});
        };
        if (forceBool(a[3])) {
          // host -> its depot (depot servers are their own)
          std::vector<std::pair<std::string, std::string>> host_depots;
          for (const std::string& depot :
               idents(*this, "host", Map{{"type", "ZorvDepotserver"}, {"id", object_ids}}))
            host_depots.emplace_back(depot, depot);
          const Value entries = client_to_depots(Value::list(), object_ids, true, Value::list());
          for (const Value& entry : entries.as_list())
            host_depots.emplace_back(entry.as_map().at("clientId").str(),
                                     entry.as_map().at("depotId").str());
          std::unordered_map<std::string, std::vector<ObjectPtr>> defaults_of, depot_states_of;
          for (const auto& [host, depot] : host_depots) {
            if (defaults_of.count(depot)) continue;
            std::vector<ObjectPtr>& defaults = defaults_of[depot];
            for (const ObjectPtr& pod :
                 get_objects(*backend(), "productOnDepot",
                             Map{{"depotId", Value(depot)}, {"productId", product_ids}}))
              for (ObjectPtr& property :
                   get_objects(*backend(), "productProperty",
                               Map{{"productId", pod->get("productId")},
                                   {"productVersion", pod->get("productVersion")},
                                   {"packageVersion", pod->get("packageVersion")},
                                   {"propertyId", property_ids}}))
                defaults.push_back(std::move(property));
            depot_states_of[depot] = own_states(Value(depot));
          }
          for (const auto& [host, depot] : host_depots) {
            for (const ObjectPtr& property : defaults_of[depot])
              put(host, property, "defaultValues");
            for (const ObjectPtr& state : depot_states_of[depot]) put(host, state, "values");
          }
        }
        for (const ObjectPtr& state : own_states(object_ids))
          put(state->get("objectId").str(), state, "values");
        return Value(std::move(result));
      });
}

}  // namespace zorv::backend
