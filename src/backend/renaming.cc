// Renaming a client or a depot server: the host and every record that names
// it are written anew under the new id, and the old ones go with the old
// host's delete cascade.
#include <fmt/format.h>

#include <cctype>

#include "backend/extended_config_data_backend.h"
#include "backend/extended_rules.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"

namespace zorv::backend {

using namespace rules;

namespace {

// The records of a client, in the order they are written back: type prefix,
// the attribute naming the client, extra filter.
struct ClientRecords {
  const char* prefix;
  const char* attribute;
  bool host_groups_only = false;
};
const ClientRecords kClientRecords[] = {
    {"objectToGroup", "objectId", true},   {"productOnClient", "clientId"},
    {"productPropertyState", "objectId"},  {"configState", "objectId"},
    {"auditSoftwareOnClient", "clientId"}, {"auditHardwareOnHost", "hostId"},
    {"licenseOnClient", "clientId"},       {"softwareLicense", "boundToHost"}};

std::string host_name(const std::string& id) { return id.substr(0, id.find('.')); }

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Rule A: the first element equal to `old_id` leaves, `new_id` is appended.
bool replace_element(ModelObject& object, const char* attribute, const std::string& old_id,
                     const std::string& new_id) {
  Value values = object.get(attribute);
  if (!values.is_list()) return false;
  auto& list = values.as_list();
  auto it = std::find(list.begin(), list.end(), Value(old_id));
  if (it == list.end()) return false;
  list.erase(it);
  list.emplace_back(new_id);
  object.set_raw(attribute, std::move(values));  // see rename_in below
  return true;
}

}  // namespace

// Rule C: `old_id` replaced where it stands as a whole host name (not as part
// of a longer name such as "maindepot.example.org" or "depot.example.org.uk").
std::string replace_host_id(const std::string& text, const std::string& old_id,
                            const std::string& new_id) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t found = text.find(old_id, pos);
    if (found == std::string::npos) break;
    size_t end = found + old_id.size();
    bool starts = found == 0 || (!host_char(text[found - 1]) && text[found - 1] != '.');
    bool ends = end == text.size() ||
                (!host_char(text[end]) &&
                 !(text[end] == '.' && end + 1 < text.size() && host_char(text[end + 1])));
    out.append(text, pos, found - pos);
    out += starts && ends ? new_id : old_id;
    pos = end;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Rule B: in a URL, the host component is renamed when it is the old id or
// the old host name; paths, share names and user names stay as they are.
std::string replace_url_host(const std::string& url, const std::string& old_id,
                             const std::string& new_id) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t begin = scheme + 3;
  size_t end = url.find_first_of("/?#", begin);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end);
  if (at != std::string::npos && at >= begin) begin = at + 1;
  size_t host_end = end;
  if (begin < end && url[begin] != '[') {
    size_t colon = url.find(':', begin);
    if (colon != std::string::npos && colon < end) host_end = colon;
  }
  std::string host = url.substr(begin, host_end - begin);
  std::string lowered = host;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string replacement;
  if (lowered == old_id)
    replacement = new_id;
  else if (lowered == host_name(old_id))
    replacement = host_name(new_id);
  else
    return url;
  return url.substr(0, begin) + replacement + url.substr(host_end);
}

Value ExtendedConfigDataBackend::rename_client(const Value& id_arg, const Value& new_id_arg) {
  const std::string id = forceHostId(id_arg);
  const std::string new_id = forceHostId(new_id_arg);
  log().info("Renaming client {} to {}", id, new_id);
  std::vector<ObjectPtr> clients =
      get_objects(*backend(), "host", Map{{"type", "ZorvClient"}, {"id", Value(id)}});
  if (clients.empty())
    throw BackendMissingDataError(fmt::format("Cannot rename: client '{}' not found", id));
  if (!get_objects(*backend(), "host", Map{{"id", Value(new_id)}}).empty())
    throw BackendError(fmt::format("Cannot rename: host '{}' already exists", new_id));

  log().info("Reading the records of client {}", id);
  std::vector<std::vector<ObjectPtr>> records;
  std::vector<ObjectPtr> bound_before;
  for (const ClientRecords& kind : kClientRecords) {
    Map filter{{kind.attribute, Value(id)}};
    if (kind.host_groups_only) filter.set("groupType", "HostGroup");
    std::vector<ObjectPtr> found = get_objects(*backend(), kind.prefix, filter);
    if (std::string_view(kind.prefix) == "softwareLicense")
      for (const ObjectPtr& licence : found) bound_before.push_back(licence->clone());
    for (const ObjectPtr& record : found) record->set(kind.attribute, Value(new_id));
    records.push_back(std::move(found));
  }

  // The new client and its records are written before the old client is
  // deleted, so a failure leaves the old client whole: the partly written new
  // one is removed again and bound licences are bound to the old id again.
  ObjectPtr client = clients[0]->clone();
  client->set("id", Value(new_id));
  try {
    log().info("Creating client {} with the records of client {}", new_id, id);
    call("host_createObjects", {Value::list({Value(client)})}, {});
    size_t i = 0;
    for (const ClientRecords& kind : kClientRecords) {
      const std::vector<ObjectPtr>& list = records[i++];
      if (!list.empty())
        call(std::string(kind.prefix) + "_createObjects", {object_values(list)}, {});
    }
  } catch (...) {
    log().error("Renaming client {} to {} failed, removing {} again", id, new_id, new_id);
    try {
      backend()->call_one("host_deleteObjects", Value(client));
      for (const ObjectPtr& licence : bound_before)
        backend()->call_one("softwareLicense_updateObject", Value(licence));
    } catch (const std::exception& e) {
      log().error("Failed to remove the partly renamed client {}: {}", new_id, e.what());
    }
    throw;
  }
  log().info("Deleting client {}", id);
  backend()->call_one("host_deleteObjects", Value(clients[0]));
  return Value();
}

Value ExtendedConfigDataBackend::rename_depot(const Value& old_arg, const Value& new_arg) {
  const std::string old_id = forceHostId(old_arg);
  const std::string new_id = forceHostId(new_arg);
  std::vector<ObjectPtr> depots =
      get_objects(*backend(), "host", Map{{"type", "ZorvDepotserver"}, {"id", Value(old_id)}});
  if (depots.empty())
    throw BackendMissingDataError(fmt::format("Cannot rename: depot '{}' not found", old_id));
  if (!get_objects(*backend(), "host", Map{{"id", Value(new_id)}}).empty())
    throw BackendError(fmt::format("Cannot rename: host '{}' already exists", new_id));
  log().info("Renaming depot {} to {}", old_id, new_id);

  std::vector<ObjectPtr> pods =
      get_objects(*backend(), "productOnDepot", Map{{"depotId", Value(old_id)}});
  for (const ObjectPtr& pod : pods) pod->set("depotId", Value(new_id));

  auto rewrite_lists = [&](const char* prefix) {
    std::vector<ObjectPtr> changed;
    for (const ObjectPtr& o : get_objects(*backend(), prefix)) {
      bool a = replace_element(*o, "possibleValues", old_id, new_id);
      bool b = replace_element(*o, "defaultValues", old_id, new_id);
      if (a || b) changed.push_back(o);
    }
    if (!changed.empty())
      call(std::string(prefix) + "_updateObjects", {object_values(changed)}, {});
  };
  auto move_states = [&](const char* prefix) {
    std::vector<ObjectPtr> states =
        get_objects(*backend(), prefix, Map{{"objectId", Value(old_id)}});
    for (const ObjectPtr& s : states) {
      s->set("objectId", Value(new_id));
      replace_element(*s, "values", old_id, new_id);
    }
    return states;
  };
  log().info("Moving the product properties and property states of depot {}", old_id);
  rewrite_lists("productProperty");
  std::vector<ObjectPtr> property_states = move_states("productPropertyState");
  log().info("Moving the configs and config states of depot {}", old_id);
  rewrite_lists("config");
  std::vector<ObjectPtr> config_states_moved = move_states("configState");

  ObjectPtr old_depot = depots[0]->clone();
  if (old_depot->get("hardwareAddress").truthy()) {
    old_depot->set_raw("hardwareAddress", Value());
    call("host_createObjects", {Value::list({Value(old_depot)})}, {});
  }
  ObjectPtr depot = depots[0];
  depot->set("id", Value(new_id));
  for (const char* url :
       {"repositoryRemoteUrl", "depotRemoteUrl", "depotWebdavUrl", "workbenchRemoteUrl"}) {
    const Value& value = depot->get(url);
    if (!value.truthy()) continue;
    std::string renamed = replace_url_host(value.str(), old_id, new_id);
    log().debug("{}: {} -> {}", url, value.str(), renamed);
    depot->set(url, Value(renamed));
  }
  log().info("Creating depot {}", new_id);
  call("host_createObjects", {Value::list({Value(depot)})}, {});
  if (!pods.empty()) call("productOnDepot_createObjects", {object_values(pods)}, {});
  if (!property_states.empty())
    call("productPropertyState_createObjects", {object_values(property_states)}, {});
  if (!config_states_moved.empty())
    call("configState_createObjects", {object_values(config_states_moved)}, {});
  log().info("Deleting depot {}", old_id);
  backend()->call_one("host_deleteObjects", Value(old_depot));

  log().info("Moving the clients of depot {}", old_id);
  const Value assignment_configs =
      Value::list({"clientconfig.configserver.url", "clientconfig.depot.id"});
  auto rename_in = [&](ModelObject& o, const char* attribute) {
    Value values = o.get(attribute);
    if (!values.is_list()) return false;
    bool changed = false;
    for (Value& v : values.as_list()) {
      if (!v.is_string()) continue;
      std::string renamed = replace_host_id(v.as_string(), old_id, new_id);
      if (renamed != v.as_string()) {
        v = Value(std::move(renamed));
        changed = true;
      }
    }
    // Raw: the setters of a config would check one list against the other
    // while only one of them is renamed.
    if (changed) o.set_raw(attribute, std::move(values));
    return changed;
  };
  std::vector<ObjectPtr> configs;
  for (const ObjectPtr& config :
       get_objects(*backend(), "config", Map{{"id", assignment_configs}})) {
    // Possible values first: a config keeps only default values it can take.
    bool a = rename_in(*config, "possibleValues");
    bool b = rename_in(*config, "defaultValues");
    if (a || b) configs.push_back(config);
  }
  if (!configs.empty()) call("config_updateObjects", {object_values(configs)}, {});
  std::vector<ObjectPtr> states;
  for (const ObjectPtr& state :
       get_objects(*backend(), "configState", Map{{"configId", assignment_configs}}))
    if (rename_in(*state, "values")) states.push_back(state);
  if (!states.empty()) call("configState_updateObjects", {object_values(states)}, {});

  std::vector<ObjectPtr> slaves;
  for (const ObjectPtr& other : get_objects(*backend(), "host", Map{{"type", "ZorvDepotserver"}}))
    if (other->get("masterDepotId") == Value(old_id)) {
      other->set("masterDepotId", Value(new_id));
      slaves.push_back(other);
    }
  if (!slaves.empty()) call("host_updateObjects", {object_values(slaves)}, {});
  return Value();
}

void ExtendedConfigDataBackend::add_rename_methods() {
  add_method(make_descriptor("host_renameZorvClient", {{"id"}, {"newId"}}),
             [this](CallArgs& a) { return rename_client(a[0], a[1]); });
  add_method(make_descriptor("host_renameZorvDepotserver", {{"oldId"}, {"newId"}}),
             [this](CallArgs& a) { return rename_depot(a[0], a[1]); });
}

}  // namespace zorv::backend
