// Licences for clients from licence pools, and the software and hardware
// inventory. Licence keys are the customers' secrets: no line logged here
// carries one; a key taken from another licence of the pool is logged by
// that licence's id.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <random>

#include "backend/extended_config_data_backend.h"
#include "backend/extended_rules.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/threads/keyed_mutex.h"

namespace zorv::backend {

using namespace rules;

namespace {

// Choosing a licence and storing its assignment happen under the pool's
// lock, so concurrent requests never hand out more than maxInstallations.
// Process-wide: every stack of the process shares the stores it wraps.
KeyedMutex& pool_locks() {
  static KeyedMutex locks;
  return locks;
}

size_t random_index(size_t n) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(engine);
}

}  // namespace

Value ExtendedConfigDataBackend::license_for_client(const Value& client_arg, const Value& pool_arg,
                                                    const Value& product_arg,
                                                    const Value& software_arg) {
  const std::string client_id = forceHostId(client_arg);
  std::string pool_id;
  if (pool_arg.truthy()) {
    pool_id = forceLicensePoolId(pool_arg);
  } else if (product_arg.truthy() || software_arg.truthy()) {
    std::vector<std::string> pools;
    Value product_id, software_id;
    if (product_arg.truthy()) {
      product_id = Value(forceProductId(product_arg));
      pools = idents(*this, "licensePool", Map{{"productIds", product_id}});
    } else {
      software_id = Value(forceUnicode(software_arg));
      // Inventoried software keeps its Windows software id in lower case.
      for (const ObjectPtr& software :
           get_objects(*this, "auditSoftware",
                       Map{{"windowsSoftwareId", Value(forceUnicodeLower(software_id))}})) {
        Map key;
        for (const char* name : {"name", "version", "subVersion", "language", "architecture"})
          key.set(name, software->get(name));
        std::vector<ObjectPtr> relations = get_objects(*this, "auditSoftwareToLicensePool", key);
        if (relations.empty()) continue;
        std::string pool = relations[0]->get("licensePoolId").str();
        if (std::find(pools.begin(), pools.end(), pool) == pools.end()) pools.push_back(pool);
      }
    }
    if (pools.empty())
      throw LicenseConfigurationError(
          fmt::format("No license pool for product id '{}', windowsSoftwareId '{}' found",
                      text_or_none(product_id), text_or_none(software_id)));
    if (pools.size() > 1)
      throw LicenseConfigurationError(fmt::format(
          "Multiple license pools for product id '{}', windowsSoftwareId '{}' found: {}",
          text_or_none(product_id), text_or_none(software_id),
          Value(std::vector<Value>(pools.begin(), pools.end())).repr()));
    pool_id = pools[0];
  } else {
    throw ValueError("You have to specify one of: licensePoolId, productId, windowsSoftwareId");
  }
  if (idents(*this, "licensePool", Map{{"id", Value(pool_id)}}).empty())
    throw LicenseConfigurationError(fmt::format("License pool '{}' not found", pool_id));

  KeyedMutexLock guard(pool_locks(), pool_id);
  std::vector<ObjectPtr> assigned =
      get_objects(*backend(), "licenseOnClient",
                  Map{{"licensePoolId", Value(pool_id)}, {"clientId", Value(client_id)}});
  if (!assigned.empty()) {
    log().info("Using already assigned license '{}' for client '{}', license pool '{}'",
               assigned[0]->get("softwareLicenseId").str(), client_id, pool_id);
    return Value(assigned[0]);
  }

  // A usable licence of the pool.
  std::vector<ObjectPtr> relations = get_objects(*backend(), "softwareLicenseToLicensePool",
                                                 Map{{"licensePoolId", Value(pool_id)}});
  if (relations.empty())
    throw LicenseMissingError(fmt::format("No licenses in pool '{}'", pool_id));
  std::vector<Value> licence_ids;
  for (const ObjectPtr& r : relations) licence_ids.push_back(r->get("softwareLicenseId"));
  std::string licence_id;
  std::vector<ObjectPtr> bound =
      get_objects(*backend(), "softwareLicense",
                  Map{{"id", Value(licence_ids)}, {"boundToHost", Value(client_id)}});
  if (!bound.empty()) {
    licence_id = bound[0]->get("id").str();
    log().info("Using license bound to host: {}", licence_id);
  } else {
    for (const ObjectPtr& licence : get_objects(
             *backend(), "softwareLicense",
             Map{{"id", Value(licence_ids)}, {"boundToHost", Value::list({Value(), ""})}})) {
      const std::string id = licence->get("id").str();
      const int64_t max = licence->get("maxInstallations").is_null()
                              ? 0
                              : forceInt(licence->get("maxInstallations"));
      log().debug("License {} maxInstallations: {}", id, max);
      if (max != 0) {
        size_t count = call("licenseOnClient_getIdents", Map{{"softwareLicenseId", Value(id)}})
                           .as_list()
                           .size();
        log().debug("Number of installations of license {}: {}", id, count);
        if (static_cast<int64_t>(count) >= max) continue;
      }
      licence_id = id;
      log().info("Found available license for pool '{}' and client '{}': {}", pool_id, client_id,
                 licence_id);
      break;
    }
  }
  if (licence_id.empty())
    throw LicenseMissingError(fmt::format(
        "No license available for pool '{}' and client '{}', or all remaining licenses are "
        "bound to a different host.",
        pool_id, client_id));

  // The licence's own key in the pool, else one borrowed from another licence.
  std::string key;
  bool own = false;
  std::vector<std::pair<std::string, std::string>> others;  // licence id, key
  for (const ObjectPtr& r : relations) {
    const Value& k = r->get("licenseKey");
    if (!k.truthy()) continue;
    if (r->get("softwareLicenseId").str() == licence_id) {
      key = k.str();
      own = true;
      break;
    }
    others.emplace_back(r->get("softwareLicenseId").str(), k.str());
  }
  if (!own && !others.empty()) {
    log().info("Randomly choosing license key");
    const auto& [from, borrowed] =
        others[random_index_ ? random_index_(others.size()) % others.size()
                             : random_index(others.size())];
    log().info("License {} uses the key of license {} in pool '{}'", licence_id, from, pool_id);
    key = borrowed;
  }
  if (key.empty()) log().info("License available but no license key found");
  log().info("Assigning license '{}' to client '{}' from pool '{}'", licence_id, client_id,
             pool_id);
  ObjectPtr assignment =
      model::from_hash(cls("LicenseOnClient"), Map{{"softwareLicenseId", Value(licence_id)},
                                                   {"licensePoolId", Value(pool_id)},
                                                   {"clientId", Value(client_id)},
                                                   {"licenseKey", Value(key)},
                                                   {"notes", Value()}});
  call("licenseOnClient_createObjects", {Value::list({Value(assignment)})}, {});
  return Value(assignment);
}

void ExtendedConfigDataBackend::add_license_audit_methods() {
  add_method(make_descriptor("licenseOnClient_getOrCreateObject", {{"clientId"},
                                                                   {"licensePoolId", Value()},
                                                                   {"productId", Value()},
                                                                   {"windowsSoftwareId", Value()}}),
             [this](CallArgs& a) { return license_for_client(a[0], a[1], a[2], a[3]); });

  add_method(make_descriptor("auditSoftwareOnClient_setObsolete", {{"clientId"}}),
             [this](CallArgs& a) {
               if (backend()->has_method("auditSoftwareOnClient_setObsolete"))
                 return backend()->invoke("auditSoftwareOnClient_setObsolete", a);
               Value clients = a[0].is_null() ? Value::list() : forceHostIdList(a[0]);
               std::vector<ObjectPtr> records =
                   get_objects(*backend(), "auditSoftwareOnClient", Map{{"clientId", clients}});
               backend()->call_one("auditSoftwareOnClient_deleteObjects", object_values(records));
               return Value();
             });

  auto insert_each = [this](const char* class_name, const char* insert) {
    return [this, class_name, insert](CallArgs& a) {
      for (const ObjectPtr& record : model::forceObjectClassList(a[0], cls(class_name))) {
        log().info("Inserting {}", record->repr());
        backend()->call_one(insert, Value(record));
      }
      return Value::list();
    };
  };
  add_method(make_descriptor("auditHardware_createObjects", {{"auditHardwares"}}),
             insert_each("AuditHardware", "auditHardware_insertObject"));
  add_method(make_descriptor("auditHardware_updateObjects", {{"auditHardwares"}}),
             insert_each("AuditHardware", "auditHardware_insertObject"));
  add_method(make_descriptor("auditHardwareOnHost_createObjects", {{"auditHardwareOnHosts"}}),
             insert_each("AuditHardwareOnHost", "auditHardwareOnHost_insertObject"));

  add_method(make_descriptor("auditHardwareOnHost_updateObject", {{"auditHardwareOnHost"}}),
             [this](CallArgs& a) {
               ObjectPtr record = model::forceObjectClass(a[0], cls("AuditHardwareOnHost"));
               record->set("lastseen", Value(now()));
               record->set("state", Value(1));
               backend()->call_one("auditHardwareOnHost_updateObject", Value(record));
               return Value();
             });

  add_method(make_descriptor("auditHardwareOnHost_updateObjects", {{"auditHardwareOnHosts"}}),
             [this](CallArgs& a) {
               for (const ObjectPtr& record :
                    model::forceObjectClassList(a[0], cls("AuditHardwareOnHost"))) {
                 // Every attribute but the times and the state; a null one must be
                 // null in the stored record too.
                 Map filter;
                 for (auto& [name, value] : record->to_hash()) {
                   if (name == "firstseen" || name == "lastseen" || name == "state" ||
                       name == "type" || name == "_is_generated_default")
                     continue;
                   filter.set(name, value.is_null() ? Value::list({Value()}) : std::move(value));
                 }
                 if (!read(*this, "auditHardwareOnHost", Value::list({"hostId"}), filter).empty()) {
                   log().trace("Updating existing {}", record->repr());
                   call_one("auditHardwareOnHost_updateObject", Value(record));
                 } else {
                   log().info("{} does not exist, creating", record->repr());
                   backend()->call_one("auditHardwareOnHost_insertObject", Value(record));
                 }
               }
               return Value::list();
             });

  add_method(make_descriptor("auditHardwareOnHost_setObsolete", {{"hostId"}}), [this](CallArgs& a) {
    if (backend()->has_method("auditHardwareOnHost_setObsolete"))
      return backend()->invoke("auditHardwareOnHost_setObsolete", a);
    Value hosts = a[0].is_null() ? Value::list() : forceHostIdList(a[0]);
    for (const ObjectPtr& record :
         get_objects(*this, "auditHardwareOnHost", Map{{"hostId", hosts}, {"state", Value(1)}})) {
      record->set("state", Value(0));
      backend()->call_one("auditHardwareOnHost_updateObject", Value(record));
    }
    return Value();
  });
}

}  // namespace zorv::backend
