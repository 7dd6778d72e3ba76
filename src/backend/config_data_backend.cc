#include "backend/config_data_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "backend/hardware_audit_config.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/hardware.h"
#include "foundation/model/wire.h"
#include "foundation/text/unicode.h"

namespace zorv::backend {

namespace {

using model::forceObjectClass;
using model::forceObjectClassList;

std::string option_key(std::string_view name) {
  std::string out;
  for (char c : unicode_lower(name))
    if (c != '_') out += c;
  return out;
}

// The attribute's text for messages ("None" for null, as the peers print it).
std::string attr(const ModelObject& o, std::string_view name) { return o.get(name).str(); }

bool is_set(const Value& v) { return v.truthy(); }

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

}  // namespace

std::vector<ObjectPtr> object_list(const Value& result) {
  std::vector<ObjectPtr> out;
  if (result.is_null()) return out;
  for (const Value& v : result.as_list())
    if (v.is_object()) out.push_back(v.as_object());
  return out;
}

Value object_values(const std::vector<ObjectPtr>& objects) {
  std::vector<Value> out;
  out.reserve(objects.size());
  for (const auto& o : objects) out.emplace_back(o);
  return Value(std::move(out));
}

std::vector<ObjectPtr> get_objects(Backend& backend, const std::string& prefix, const Map& filter,
                                   const std::vector<std::string>& attributes) {
  Map named;
  named.reserve(filter.size() + 1);
  named.append_new("attributes", text_list(attributes));
  for (const auto& [k, v] : filter) named.set(k, v);
  return object_list(backend.call(prefix + "_getObjects", named));
}

ConfigDataBackend::ConfigDataBackend(const Map& options, Backend* context)
    : Backend(options, context) {
  add_option_defaults(Map{{"additionalReferentialIntegrityChecks", Value(true)}});
  Value depot_id;
  for (const auto& [name, value] : options) {
    std::string key = option_key(name);
    if (key == "audithardwareconfigfile")
      audit_hardware_config_file_ = forceFilename(value);
    else if (key == "audithardwareconfiglocalesdir")
      audit_hardware_locales_ = forceFilename(value);
    else if (key == "zorvpasswdfile")
      passwd_file_ = forceFilename(value);
    else if (key == "depotid" || key == "serverid")
      depot_id = value;
    else if (key == "maxlogsize")
      max_log_size_ = forceInt(value);
    else if (key == "keeprotatedlogs")
      keep_rotated_logs_ = forceInt(value);
  }
  if (depot_id.truthy()) depot_id_ = forceHostId(depot_id);

  add_method(make_descriptor("backend_createBase", {}), [](CallArgs&) { return Value(); });
  add_method(make_descriptor("backend_deleteBase", {}), [](CallArgs&) { return Value(); });
  add_method(make_descriptor("getZorvCACert", {}), [](CallArgs&) { return Value(); });
  add_method(make_descriptor("host_getTLSCertificate", {{"hostId"}}),
             [](CallArgs&) { return Value(); });
  add_method(make_descriptor("getData", {{"query"}}), [](CallArgs& a) { return a[0]; });
  add_method(make_descriptor("auditHardware_getConfig", {{"language", Value()}}), [this](
                                                                                      CallArgs& a) {
    return read_hardware_audit_config(audit_hardware_config_file_, audit_hardware_locales_, a[0]);
  });
  add_method(make_descriptor("getRawData", {{"query"}}), [](CallArgs& a) { return a[0]; });
  for (const ObjectType& type : object_types()) add_type_methods(type);
  add_log_methods();
  add_credentials_methods();
}

std::string ConfigDataBackend::depot_id() const {
  // Without the option, this host's name, looked up when first needed.
  return depot_id_.empty() ? forceHostId(legacy::getfqdn()) : depot_id_;
}

bool ConfigDataBackend::integrity_checks() {
  return forceBool(options().get("additionalReferentialIntegrityChecks"));
}

void ConfigDataBackend::_testFilterAndAttributes(const model::ClassInfo& cls,
                                                 const Value& attributes, const Map& filter) {
  if (!attributes.truthy() && filter.empty()) return;
  const auto& possible = cls.possible_attributes;
  auto check = [&](const std::string& name) {
    if (std::find(possible.begin(), possible.end(), name) == possible.end())
      throw BackendBadValueError(fmt::format("Class {} has no attribute '{}'", cls.name, name));
  };
  if (attributes.truthy()) {
    Value names = forceUnicodeList(attributes);
    for (const Value& a : names.as_list()) check(a.as_string());
  }
  for (const auto& [key, value] : filter) check(key);
}

void ConfigDataBackend::_checkHardwareClass(const ModelObject& record) {
  auto table = model::hardware_attributes(model::get_object_type("AuditHardware"));
  const Value& hardware_class = record.get("hardwareClass");
  const Value* entry =
      table && hardware_class.is_string() ? table->get(hardware_class.as_string()) : nullptr;
  if (!entry || !entry->truthy())
    throw ValueError(
        fmt::format("Attributes for hardware class '{}' not found, please check hwaudit.conf",
                    hardware_class.str()));
}

void ConfigDataBackend::add_type_methods(const ObjectType& type) {
  const model::ClassInfo& cls = type.cls();
  const bool hardware = type.prefix == "auditHardware" || type.prefix == "auditHardwareOnHost";
  const std::string& p = type.prefix;

  add_method(make_descriptor(p + "_insertObject", {{type.one()}}),
             [this, &type, &cls](CallArgs& a) {
               ObjectPtr object = forceObjectClass(a[0], cls);
               object->set_defaults();
               insert_checks(type, *object);
               store_insert(type, object);
               return Value();
             });
  add_method(make_descriptor(p + "_updateObject", {{type.one()}}),
             [this, &type, &cls](CallArgs& a) {
               ObjectPtr object = forceObjectClass(a[0], cls);
               update_checks(type, *object);
               store_update(type, object);
               return Value();
             });
  add_method(make_descriptor(p + "_getObjects", {{"attributes", Value::list()}}, "filter"),
             [this, &type, &cls, hardware](CallArgs& a) {
               if (!hardware) _testFilterAndAttributes(cls, a[0], a.keywords);
               std::vector<std::string> attributes;
               if (a[0].truthy()) {
                 Value names = forceUnicodeList(a[0]);
                 for (const Value& v : names.as_list()) attributes.push_back(v.as_string());
               }
               return object_values(store_get(type, attributes, a.keywords));
             });
  add_method(make_descriptor(p + "_getHashes", {{"attributes", Value::list()}}, "filter"),
             [this, p](CallArgs& a) {
               Map named = a.keywords;
               named.set("attributes", a[0]);
               std::vector<Value> out;
               for (const ObjectPtr& o : object_list(call(p + "_getObjects", named)))
                 out.emplace_back(o->to_hash());
               return Value(std::move(out));
             });
  add_method(make_descriptor(p + "_deleteObjects", {{type.many()}}),
             [this, &type, &cls](CallArgs& a) {
               std::vector<ObjectPtr> objects = forceObjectClassList(a[0], cls);
               delete_cascade(type, objects);
               store_delete(type, objects);
               return Value();
             });
}

void ConfigDataBackend::insert_checks(const ObjectType& type, ModelObject& o) {
  const std::string& p = type.prefix;
  Backend& ctx = context();
  const bool checks = integrity_checks();
  auto product_exists = [&] {
    if (!checks) return;
    Map filter{{"id", o.get("productId")},
               {"productVersion", o.get("productVersion")},
               {"packageVersion", o.get("packageVersion")}};
    if (get_objects(ctx, "product", filter, {"id", "productVersion", "packageVersion"}).empty())
      throw BackendReferentialIntegrityError(
          fmt::format("Product with id '{}', productVersion '{}', packageVersion '{}' not found",
                      attr(o, "productId"), attr(o, "productVersion"), attr(o, "packageVersion")));
  };
  if (p == "configState") {
    if (!checks) return;
    const Value& config_id = o.get("configId");
    for (const ObjectPtr& c : get_objects(ctx, "config", {}, {"id"}))
      if (c->get("id") == config_id) return;
    throw BackendReferentialIntegrityError(
        fmt::format("Config with id '{}' not found", attr(o, "configId")));
  } else if (p == "productProperty" || p == "productOnDepot") {
    product_exists();
  } else if (p == "productDependency") {
    if (!is_set(o.get("requiredAction")) && !is_set(o.get("requiredInstallationStatus")))
      throw BackendBadValueError(
          "Either a required action or a required installation status must be given");
    product_exists();
  } else if (p == "productOnClient") {
    if (o.get("installationStatus") == Value("installed")) {
      if (!is_set(o.get("productVersion")) || !is_set(o.get("packageVersion")))
        throw BackendReferentialIntegrityError(fmt::format(
            "Cannot set installationStatus for product '{}', client '{}' to 'installed' without "
            "productVersion and packageVersion",
            attr(o, "productId"), attr(o, "clientId")));
    } else {
      o.set_raw("productVersion", Value());
      o.set_raw("packageVersion", Value());
    }
  } else if (p == "productPropertyState") {
    if (!checks) return;
    Map filter{{"productId", o.get("productId")}, {"propertyId", o.get("propertyId")}};
    if (get_objects(ctx, "productProperty", filter, {"productId", "propertyId"}).empty())
      throw BackendReferentialIntegrityError(
          fmt::format("ProductProperty with id '{}' for product '{}' not found",
                      attr(o, "propertyId"), attr(o, "productId")));
  } else if (p == "group") {
    if (!checks || !is_set(o.get("parentGroupId"))) return;
    if (get_objects(ctx, "group", Map{{"id", o.get("parentGroupId")}}, {"id"}).empty())
      throw BackendReferentialIntegrityError(fmt::format(
          "Parent group '{}' of group '{}' not found", attr(o, "parentGroupId"), attr(o, "id")));
  } else if (p == "softwareLicense") {
    if (!is_set(o.get("licenseContractId"))) throw BackendBadValueError("License contract missing");
    if (!checks) return;
    if (get_objects(ctx, "licenseContract", Map{{"id", o.get("licenseContractId")}}, {"id"})
            .empty())
      throw BackendReferentialIntegrityError(
          fmt::format("License contract with id '{}' not found", attr(o, "licenseContractId")));
  } else if (p == "softwareLicenseToLicensePool") {
    if (!checks) return;
    if (get_objects(ctx, "softwareLicense", Map{{"id", o.get("softwareLicenseId")}}, {"id"})
            .empty())
      throw BackendReferentialIntegrityError(
          fmt::format("Software license with id '{}' not found", attr(o, "softwareLicenseId")));
    if (get_objects(ctx, "licensePool", Map{{"id", o.get("licensePoolId")}}, {"id"}).empty())
      throw BackendReferentialIntegrityError(
          fmt::format("License with id '{}' not found", attr(o, "licensePoolId")));
  } else if (p == "auditHardware") {
    _checkHardwareClass(o);
  } else if (p == "auditHardwareOnHost") {
    _checkHardwareClass(o);
    ctx.call("auditHardware_insertObject",
             Map{{"auditHardware", Value(model::toAuditHardware(o))}});
  }
}

void ConfigDataBackend::update_checks(const ObjectType& type, ModelObject& o) {
  const std::string& p = type.prefix;
  if (p == "productOnDepot") {
    if (!integrity_checks()) return;
    Map filter{{"id", o.get("productId")},
               {"productVersion", o.get("productVersion")},
               {"packageVersion", o.get("packageVersion")}};
    if (get_objects(context(), "product", filter, {"id", "productVersion", "packageVersion"})
            .empty())
      throw BackendReferentialIntegrityError(
          fmt::format("Product with id '{}', productVersion '{}', packageVersion '{}' not found",
                      attr(o, "productId"), attr(o, "productVersion"), attr(o, "packageVersion")));
  } else if (p == "auditHardware" || p == "auditHardwareOnHost") {
    _checkHardwareClass(o);
  }
}

void ConfigDataBackend::cascade(const std::string& prefix, const Map& filter) {
  Backend& ctx = context();
  std::vector<ObjectPtr> found = get_objects(ctx, prefix, filter);
  ctx.call(prefix + "_deleteObjects", Map{{prefix + "s", object_values(found)}});
}

void ConfigDataBackend::delete_cascade(const ObjectType& type,
                                       const std::vector<ObjectPtr>& objects) {
  const std::string& p = type.prefix;
  Backend& ctx = context();
  auto ids = [&](const char* attribute) {
    std::vector<Value> out;
    for (const auto& o : objects) out.push_back(o->get(attribute));
    return Value(std::move(out));
  };
  if (p == "host") {
    for (const ObjectPtr& host : objects) {
      const Value& id = host->get("id");
      const bool client = host->is_instance_of("ZorvClient");
      cascade("objectToGroup", Map{{"groupType", "HostGroup"}, {"objectId", id}});
      if (client)
        cascade("productOnClient", Map{{"clientId", id}});
      else if (host->is_instance_of("ZorvDepotserver"))
        cascade("productOnDepot", Map{{"depotId", id}});
      cascade("productPropertyState", Map{{"objectId", id}});
      cascade("configState", Map{{"objectId", id}});
      if (client) cascade("auditSoftwareOnClient", Map{{"clientId", id}});
      cascade("auditHardwareOnHost", Map{{"hostId", id}});
      if (client) {
        cascade("licenseOnClient", Map{{"clientId", id}});
        for (const ObjectPtr& license :
             get_objects(ctx, "softwareLicense", Map{{"boundToHost", id}})) {
          license->set_raw("boundToHost", Value());
          ctx.call("softwareLicense_insertObject", Map{{"softwareLicense", Value(license)}});
        }
      }
    }
  } else if (p == "config") {
    if (!objects.empty()) cascade("configState", Map{{"configId", ids("id")}});
  } else if (p == "product") {
    std::set<std::tuple<std::string, std::string, std::string>> deleted;
    std::vector<std::string> product_ids;
    for (const ObjectPtr& product : objects) {
      Map key{{"productId", product->get("id")},
              {"productVersion", product->get("productVersion")},
              {"packageVersion", product->get("packageVersion")}};
      cascade("productProperty", key);
      cascade("productDependency", key);
      cascade("productOnDepot", key);
      std::string id = product->get("id").str();
      deleted.emplace(id, product->get("productVersion").str(),
                      product->get("packageVersion").str());
      if (std::find(product_ids.begin(), product_ids.end(), id) == product_ids.end())
        product_ids.push_back(id);
    }
    for (const std::string& id : product_ids) {
      bool all_deleted = true;
      for (const ObjectPtr& left :
           get_objects(ctx, "product", Map{{"id", id}}, {"id", "productVersion", "packageVersion"}))
        if (!deleted.count(
                {id, left->get("productVersion").str(), left->get("packageVersion").str()}))
          all_deleted = false;
      if (!all_deleted) continue;
      cascade("objectToGroup", Map{{"groupType", "ProductGroup"}, {"objectId", id}});
      cascade("productOnClient", Map{{"productId", id}});
      cascade("productPropertyState", Map{{"productId", id}});
    }
  } else if (p == "group") {
    for (const ObjectPtr& group : objects)
      cascade("objectToGroup",
              Map{{"groupType", group->class_name()}, {"groupId", group->get("id")}});
  } else if (p == "softwareLicense") {
    // An empty list would make the filter impose nothing and take every link.
    if (!objects.empty())
      cascade("softwareLicenseToLicensePool", Map{{"softwareLicenseId", ids("id")}});
  } else if (p == "licensePool") {
    if (objects.empty()) return;
    Value pool_ids = ids("id");
    std::vector<ObjectPtr> links =
        get_objects(ctx, "softwareLicenseToLicensePool", Map{{"licensePoolId", pool_ids}});
    if (!links.empty())
      throw BackendReferentialIntegrityError(fmt::format(
          "Refusing to delete license pool(s) {}, one ore more licenses/keys refer to pool: {}",
          pool_ids.str(), object_values(links).str()));
    cascade("auditSoftwareToLicensePool", Map{{"licensePoolId", pool_ids}});
  } else if (p == "softwareLicenseToLicensePool") {
    if (objects.empty()) return;
    std::vector<ObjectPtr> in_use =
        get_objects(ctx, "licenseOnClient", Map{{"softwareLicenseId", ids("softwareLicenseId")}});
    if (!in_use.empty())
      throw BackendReferentialIntegrityError(fmt::format(
          "Refusing to delete softwareLicenseToLicensePool(s), one ore more licenses in use: {}",
          object_values(in_use).str()));
  }
}

}  // namespace zorv::backend
