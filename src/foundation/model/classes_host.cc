// Hosts, users and groups.
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {
namespace {

using namespace coerce;

void construct_object(ModelObject& o, Args& a) {
  init_null(o, {"description", "notes"});
  set_always(o, a, {"id"});
  set_given(o, a, {"description", "notes"});
}

void defaults_object(ModelObject& o) {
  default_setter(o, "description", "");
  default_setter(o, "notes", "");
}

void construct_host(ModelObject& o, Args& a) {
  construct_object(o, a);
  init_null(o, {"hardwareAddress", "ipAddress", "inventoryNumber", "systemUUID"});
  set_always(o, a, {"id"});
  set_given(
      o, a,
      {"description", "notes", "hardwareAddress", "ipAddress", "inventoryNumber", "systemUUID"});
}

void defaults_host(ModelObject& o) {
  defaults_object(o);
  default_setter(o, "inventoryNumber", "");
}

void set_hardware_address(ModelObject& o, const Value& v) {
  if (v.is_list()) {
    // An empty list has no first address: refuse it like any malformed one.
    if (v.as_list().empty()) throw ValueError("Invalid hardware address: []");
    o.set_raw("hardwareAddress", forceHardwareAddress(v.as_list().front()));
    return;
  }
  o.set_raw("hardwareAddress", forceHardwareAddress(v));
}

void set_ip_address(ModelObject& o, const Value& v) {
  try {
    o.set_raw("ipAddress", forceIPAddress(v));
  } catch (const Exception& e) {
    log().error("Failed to set ip address '{}' for host {}: {}", v.str(), o.get("id").str(),
                e.what());
    bool empty_text = v.is_string() && v.as_string().empty();
    o.set_raw("ipAddress", empty_text ? Value("") : Value());
  }
}

void set_system_uuid(ModelObject& o, const Value& v) {
  o.set_raw("systemUUID", v.truthy() ? forceUUIDString(v) : Value(""));
}

void set_network_address(ModelObject& o, const Value& v) {
  try {
    o.set_raw("networkAddress", forceNetworkAddress(v));
  } catch (const Exception& e) {
    log().error("Failed to set network address '{}' for depot {}: {}", v.str(), o.get("id").str(),
                e.what());
    o.set_raw("networkAddress", Value());
  }
}

constexpr std::initializer_list<const char*> kClientOwn = {"zorvHostKey", "created", "lastSeen",
                                                           "oneTimePassword"};

void construct_client(ModelObject& o, Args& a) {
  construct_host(o, a);
  init_null(o, kClientOwn);
  set_given(o, a, kClientOwn);
}

void defaults_client(ModelObject& o) {
  defaults_host(o);
  default_setter(o, "zorvHostKey", generate_host_key());
  default_setter(o, "created", timestamp());
  default_setter(o, "lastSeen", timestamp());
}

constexpr std::initializer_list<const char*> kDepotOwn = {
    "zorvHostKey",        "depotLocalUrl",       "depotRemoteUrl",    "depotWebdavUrl",
    "repositoryLocalUrl", "repositoryRemoteUrl", "networkAddress",    "maxBandwidth",
    "isMasterDepot",      "masterDepotId",       "workbenchLocalUrl", "workbenchRemoteUrl"};

void construct_depot(ModelObject& o, Args& a) {
  construct_host(o, a);
  init_null(o, kDepotOwn);
  set_given(o, a, kDepotOwn);
}

void defaults_depot(ModelObject& o) {
  defaults_host(o);
  default_setter(o, "zorvHostKey", generate_host_key());
  default_setter(o, "isMasterDepot", true);
}

std::string text_depot(const ModelObject& o) {
  std::vector<std::string> pieces{quoted_piece(o, "id")};
  const Value& master = o.get("isMasterDepot");
  if (master.is_bool() ? master.as_bool() : (master.is_int() && master.as_int() == 1))
    pieces.push_back(plain_piece(o, "isMasterDepot"));
  if (!is_empty_value(o.get("masterDepotId"))) pieces.push_back(quoted_piece(o, "masterDepotId"));
  return text_form_of(o, pieces);
}

void construct_group(ModelObject& o, Args& a) {
  construct_object(o, a);
  init_null(o, {"parentGroupId"});
  set_always(o, a, {"id"});
  set_given(o, a, {"parentGroupId"});
}

std::string text_group(const ModelObject& o) {
  return text_form_of(o, {quoted_piece(o, "id"), quoted_piece(o, "parentGroupId")});
}

}  // namespace

void define_host_classes(Registry& r) {
  ClassInfo& object = r.add("Object", "Entity");
  object.params = params({"id"}, {"description", "notes"});
  foreign_ids(object, {"objectId"});
  object.setters = {coerced("id", forceObjectId), coerced("description", forceString),
                    coerced("notes", forceString)};
  object.construct = construct_object;
  object.set_defaults = defaults_object;

  ClassInfo& user = r.add("User", "Entity");
  user.params = params({"id"}, {"created", "lastLogin", "mfaState", "otpSecret"});
  foreign_ids(user, {"userId"});
  user.backend_method_prefix = "user";
  user.setters = {coerced("id", forceUserId), coerced("created", forceZorvTimestamp),
                  coerced("lastLogin", forceZorvTimestamp), Setter{"mfaState"},
                  Setter{"otpSecret"}};
  user.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"created", "lastLogin", "mfaState", "otpSecret"});
    set_always(o, a, {"id"});
    set_given(o, a, {"created", "lastLogin", "mfaState", "otpSecret"});
  };
  user.set_defaults = [](ModelObject& o) {
    default_setter(o, "created", timestamp());
    default_direct(o, "mfaState", "inactive");
  };

  ClassInfo& host = r.add("Host", "Object");
  host.params = params({"id"}, {"description", "notes", "hardwareAddress", "ipAddress",
                                "inventoryNumber", "systemUUID"});
  foreign_ids(host, {"objectId", "hostId"});
  host.backend_method_prefix = "host";
  host.setters = {
      coerced("id", forceHostId), Setter{"hardwareAddress", nullptr, set_hardware_address},
      Setter{"ipAddress", nullptr, set_ip_address}, coerced("inventoryNumber", forceString),
      Setter{"systemUUID", nullptr, set_system_uuid}};
  host.construct = construct_host;
  host.set_defaults = defaults_host;

  ClassInfo& client = r.add("ZorvClient", "Host");
  client.params =
      params({"id"}, {"zorvHostKey", "description", "notes", "hardwareAddress", "ipAddress",
                      "inventoryNumber", "oneTimePassword", "created", "lastSeen", "systemUUID"});
  foreign_ids(client, {"objectId", "hostId", "clientId"});
  client.setters = {coerced("zorvHostKey", forceZorvHostKey),
                    coerced("oneTimePassword", forceString), coerced("created", forceZorvTimestamp),
                    coerced("lastSeen", forceZorvTimestamp)};
  client.construct = construct_client;
  client.set_defaults = defaults_client;

  auto depot_params =
      params({"id"}, {"zorvHostKey", "depotLocalUrl", "depotRemoteUrl", "depotWebdavUrl",
                      "repositoryLocalUrl", "repositoryRemoteUrl", "description", "notes",
                      "hardwareAddress", "ipAddress", "inventoryNumber", "networkAddress",
                      "maxBandwidth", "isMasterDepot", "masterDepotId", "workbenchLocalUrl",
                      "workbenchRemoteUrl", "systemUUID"});
  ClassInfo& depot = r.add("ZorvDepotserver", "Host");
  depot.params = depot_params;
  foreign_ids(depot, {"objectId", "hostId", "depotId"});
  depot.setters = {coerced("zorvHostKey", forceZorvHostKey),
                   coerced("depotLocalUrl", forceUrl),
                   coerced("depotRemoteUrl", forceUrl),
                   coerced("depotWebdavUrl", forceUrl),
                   coerced("repositoryLocalUrl", forceUrl),
                   coerced("repositoryRemoteUrl", forceUrl),
                   Setter{"networkAddress", nullptr, set_network_address},
                   coerced("maxBandwidth", forceInt),
                   coerced("isMasterDepot", forceBool),
                   coerced("masterDepotId", forceHostId),
                   coerced("workbenchLocalUrl", forceUrl),
                   coerced("workbenchRemoteUrl", forceUrl)};
  depot.construct = construct_depot;
  depot.set_defaults = defaults_depot;
  depot.text_form = text_depot;

  ClassInfo& server = r.add("ZorvConfigserver", "ZorvDepotserver");
  server.params = depot_params;
  foreign_ids(server, {"objectId", "hostId", "depotId", "serverId"});
  server.construct = construct_depot;
  server.set_defaults = [](ModelObject& o) {
    default_direct(o, "isMasterDepot", true);
    defaults_depot(o);
  };
  r.also_register("ZorvConfigserver", "Host");
}

void define_group_classes(Registry& r) {
  ClassInfo& group = r.add("Group", "Object");
  group.params = params({"id"}, {"description", "notes", "parentGroupId"});
  foreign_ids(group, {"objectId", "groupId"});
  group.backend_method_prefix = "group";
  group.setters = {coerced("id", forceGroupId), coerced("parentGroupId", forceGroupId)};
  group.construct = construct_group;
  group.text_form = text_group;
  for (const char* name : {"HostGroup", "ProductGroup"}) {
    ClassInfo& c = r.add(name, "Group");
    c.params = group.params;
    c.construct = construct_group;
  }

  ClassInfo& link = r.add("ObjectToGroup", "Relationship");
  link.params = params({"groupType", "groupId", "objectId"}, {});
  link.backend_method_prefix = "objectToGroup";
  link.setters = {coerced("groupType", forceGroupType), coerced("groupId", forceGroupId),
                  coerced("objectId", forceObjectId)};
  link.construct = [](ModelObject& o, Args& a) {
    set_always(o, a, {"groupType", "groupId", "objectId"});
  };
}

}  // namespace zorv::model::internal
