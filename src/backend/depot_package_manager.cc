// DepotserverPackageManager: installation and removal of product packages on
// the depot of a DepotserverBackend, with every change they make to the
// configuration data (product, product on depot and its lock, dependencies,
// properties, property states of the depot and of its clients).
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "backend/config_data_backend.h"
#include "backend/depotserver.h"
#include "formats/product_package_file.h"
#include "foundation/common/versions.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/legacy/general.h"
#include "foundation/logging/logger.h"
#include "foundation/model/model_object.h"
#include "foundation/text/unicode.h"
#include "foundation/threads/keyed_mutex.h"

namespace zorv::backend {

namespace {

namespace fs = std::filesystem;

logging::Logger& log() { return logging::get_logger("zorv.general"); }

const std::string kRule(97, '=');

std::string text_of(const ObjectPtr& object, std::string_view attribute) {
  const Value& v = object->get(attribute);
  return v.is_string() ? v.as_string() : "";
}

// Installations and removals of one product on one depot take turns: the
// lock flag of the record alone is no test-and-set.
KeyedMutex& product_locks() {
  static KeyedMutex locks;
  return locks;
}
std::string product_key(const std::string& depot_id, const std::string& product_id) {
  return depot_id + "\n" + product_id;
}

Map pod_hash(const ObjectPtr& product, const std::string& depot_id, bool locked) {
  return Map{{"type", "ProductOnDepot"},
             {"productId", product->get("id")},
             {"productType", product->class_name()},
             {"productVersion", product->get("productVersion")},
             {"packageVersion", product->get("packageVersion")},
             {"depotId", depot_id},
             {"locked", locked}};
}

Value one(const Map& hash) { return Value::list({Value(hash)}); }

bool values_contain(const Value& list, const Value& value) {
  if (!list.is_list()) return false;
  for (const Value& v : list.as_list())
    if (v == value) return true;
  return false;
}

std::string error_text(const std::exception& e) { return e.what(); }

// The depot directory: the depot's local URL without "file://", which must
// begin with "file:///".
std::string local_depot_dir(const ObjectPtr& depot) {
  const Value& url = depot->get("depotLocalUrl");
  if (!url.is_string() || url.as_string().rfind("file:///", 0) != 0)
    throw BackendBadValueError(fmt::format(
        "Value '{}' not allowed for depot local url (has to start with 'file:///')", url.str()));
  return url.as_string().substr(7);
}

// Replaces the stored records of one product version by the package's:
// creates the package's, then deletes the stored ones the package lacks.
void replace_records(Backend& backend, const std::string& prefix, const Map& filter,
                     std::vector<ObjectPtr>& records, const std::function<void()>& between = {}) {
  std::map<std::string, ObjectPtr> stored;
  for (const ObjectPtr& record : get_objects(backend, prefix, filter))
    stored[record->ident()] = record;
  for (const ObjectPtr& record : records) stored.erase(record->ident());
  backend.call_one(prefix + "_createObjects", object_values(records));
  if (between) between();
  if (!stored.empty()) {
    std::vector<ObjectPtr> rest;
    for (auto& [ident, record] : stored) rest.push_back(record);
    backend.call_one(prefix + "_deleteObjects", object_values(rest));
  }
}

}  // namespace

DepotserverPackageManager::DepotserverPackageManager(Backend& backend)
    : backend_([&]() -> DepotserverBackend& {
        auto* depot = dynamic_cast<DepotserverBackend*>(&backend);
        if (!depot)
          throw BackendConfigurationError(fmt::format(
              "DepotserverPackageManager needs instance of DepotserverBackend as backend, got {}",
              backend.class_name()));
        return *depot;
      }()) {}

void DepotserverPackageManager::checkDependencies(formats::ProductPackageFile& package) {
  Backend& context = backend_.context();
  for (const auto& dependency : package.packageControlFile->getPackageDependencies()) {
    auto records =
        get_objects(context, "productOnDepot",
                    Map{{"depotId", backend_.depot_id()}, {"productId", dependency.package}});
    if (records.empty())
      throw BackendUnaccomplishableError(
          fmt::format("Dependent package '{}' not installed", dependency.package));
    if (!dependency.version) {
      log().info("Fulfilled product dependency '{}'", Value(dependency.to_map()).repr());
      continue;
    }
    std::string available = text_of(records.front(), "productVersion") + "-" +
                            text_of(records.front(), "packageVersion");
    std::string shown =
        fmt::format("{{'package': '{}', 'condition': '{}', 'version': '{}'}}", dependency.package,
                    dependency.condition.value_or(""), *dependency.version);
    if (!common::compare_versions(available, dependency.condition.value_or("="),
                                  *dependency.version))
      throw BackendUnaccomplishableError(fmt::format(
          "Unfulfilled package dependency {} (available version: {})", shown, available));
    log().info("Fulfilled package dependency {} (available version: {})", shown, available);
  }
}

void DepotserverPackageManager::installPackage(const Value& filename, const Value& force,
                                               const Value& propertyDefaultValues,
                                               const Value& tempDir, const Value& forceProductId,
                                               const Value& suppress) {
  const std::string& depot_id = backend_.depot_id();
  log().info("{}", kRule);
  std::optional<std::string> forced;
  if (!forceProductId.is_null()) {
    forced = zorv::forceProductId(forceProductId);
    log().notice("Installing package file '{}' as '{}' on depot '{}'", filename, *forced, depot_id);
  } else {
    log().notice("Installing package file '{}' on depot '{}'", filename, depot_id);
  }
  try {
    install(filename, force, propertyDefaultValues, tempDir, forced, suppress);
  } catch (const std::exception& e) {
    log().error("Failed to install package '{}' on depot '{}': {}", filename, depot_id,
                error_text(e));
    std::throw_with_nested(
        BackendError(fmt::format("Failed to install package '{}' on depot '{}': {}", filename.str(),
                                 depot_id, error_text(e))));
  }
}

void DepotserverPackageManager::install(const Value& filename_value, const Value& force_value,
                                        const Value& defaults_value, const Value& temp_dir_value,
                                        const std::optional<std::string>& forced,
                                        const Value& suppress) {
  Backend& context = backend_.context();
  const std::string& depot_id = backend_.depot_id();
  std::string filename = forceFilename(filename_value);
  bool force = forceBool(force_value);
  Map requested = forceDict(defaults_value).as_map();
  for (auto& [key, value] : requested)
    if (value.is_null()) value = Value::list();
  std::optional<std::string> temp_dir;
  if (!temp_dir_value.is_null()) temp_dir = forceFilename(temp_dir_value);

  struct stat st;
  if (::stat(filename.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw BackendIOError(
        fmt::format("Package file '{}' does not exist or can not be accessed.", filename));
  if (::access(filename.c_str(), R_OK) != 0)
    throw BackendIOError(fmt::format("Read access denied for package file '{}'", filename));

  std::string product_id;
  std::vector<ObjectPtr> properties;
  std::optional<KeyedMutexLock> turn;  // taken once the product id is known
  try {
    // The package scope.
    ObjectPtr depot = backend_.depot_record();
    std::string depot_dir = local_depot_dir(depot);
    formats::ProductPackageFile package(filename, temp_dir);
    auto cleanup = [&] {
      try {
        package.cleanup();
      } catch (const std::exception& e) {
        log().error("Cleanup failed: {}", error_text(e));
      }
    };
    try {
      package.setClientDataDir(depot_dir);
      package.getMetaData();
      auto& control = *package.packageControlFile;
      ObjectPtr product = control.getProduct();
      if (forced) {
        log().info("Forcing product id '{}'", *forced);
        product->set("id", Value(*forced));
        control.setProduct(product);
      }
      product_id = text_of(product, "id");
      turn.emplace(product_locks(), product_key(depot_id, product_id));
      std::string product_version = text_of(product, "productVersion");
      std::string package_version = text_of(product, "packageVersion");

      std::map<std::string, std::string> env{
          {"DEPOT_ID", depot_id}, {"OLD_PRODUCT_VERSION", ""}, {"OLD_PACKAGE_VERSION", ""}};
      try {
        auto old = get_objects(context, "productOnDepot",
                               Map{{"productId", product_id}, {"depotId", depot_id}});
        if (!old.empty()) {
          env["OLD_PRODUCT_VERSION"] = text_of(old.front(), "productVersion");
          env["OLD_PACKAGE_VERSION"] = text_of(old.front(), "packageVersion");
        }
      } catch (const std::exception& e) {
        log().debug("Failed to read old product on depot: {}", error_text(e));
      }

      log().info("Creating product in backend");
      context.call_one("product_createObjects", object_values({product}));

      // The lock scope.
      log().debug("Checking for locked product '{}' on depot '{}'", product_id, depot_id);
      auto current = get_objects(context, "productOnDepot",
                                 Map{{"productId", product_id}, {"depotId", depot_id}});
      if (!current.empty() && current.front()->get("locked").truthy()) {
        log().notice("Product '{}' currently locked on depot '{}'", product_id, depot_id);
        if (!force)
          throw BackendTemporaryError(fmt::format(
              "Product '{}' currently locked on depot '{}', use argument 'force' to ignore",
              product_id, depot_id));
        log().warning("Installation of locked product forced");
      }
      log().notice("Locking product '{}' on depot '{}'", product_id, depot_id);
      log().info("Creating product on depot {}", depot_id);
      context.call_one("productOnDepot_createObjects", one(pod_hash(product, depot_id, true)));
      try {
        log().info("Checking package dependencies");
        checkDependencies(package);

        log().info("Running preinst script");
        for (const auto& line : package.runPreinst(env)) log().info("[preinst] {}", line);

        log().info("Deleting old client-data dir");
        package.deleteProductClientDataDir();
        log().info("Unpacking package files");
        package.extractData();

        log().info("Updating product dependencies of product {}", product_id);
        auto dependencies = control.getProductDependencies();
        for (auto& dependency : dependencies)
          if (forced) dependency->set("productId", Value(*forced));
        replace_records(context, "productDependency",
                        Map{{"productId", product_id},
                            {"productVersion", product_version},
                            {"packageVersion", package_version}},
                        dependencies);

        log().info("Updating product properties of product {}", product_id);
        properties = control.getProductProperties();
        for (auto& property : properties)
          if (forced) property->set("productId", Value(*forced));
        replace_records(context, "productProperty",
                        Map{{"productId", product_id},
                            {"productVersion", product_version},
                            {"packageVersion", package_version}},
                        properties, [&] {
                          // The requested defaults of a fixed choice must be among the choices.
                          for (const ObjectPtr& property : properties) {
                            const Value& possible = property->get("possibleValues");
                            if (property->get("editable").truthy() || !possible.truthy()) continue;
                            std::string id = text_of(property, "propertyId");
                            const Value* asked = requested.get(id);
                            std::vector<Value> kept;
                            if (asked) {
                              Value list = forceList(*asked);
                              for (const Value& v : list.as_list())
                                if (values_contain(possible, v)) kept.push_back(v);
                            }
                            const Value& defaults = property->get("defaultValues");
                            if (kept.empty() && defaults.truthy()) kept = defaults.as_list();
                            requested.set(id, Value(std::move(kept)));
                          }
                        });

        log().info("Deleting product property states of product {} on depot '{}'", product_id,
                   depot_id);
        auto depot_states = get_objects(context, "productPropertyState",
                                        Map{{"productId", product_id}, {"objectId", depot_id}});
        if (!depot_states.empty())
          context.call_one("productPropertyState_deleteObjects", object_values(depot_states));

        log().info("Deleting not needed property states of product {}", product_id);
        std::set<std::string> property_ids;
        for (const ObjectPtr& property :
             get_objects(context, "productProperty", Map{{"productId", product_id}}))
          property_ids.insert(text_of(property, "propertyId"));
        std::vector<ObjectPtr> unneeded;
        for (const ObjectPtr& state :
             get_objects(context, "productPropertyState", Map{{"productId", product_id}}))
          if (!property_ids.contains(text_of(state, "propertyId"))) unneeded.push_back(state);
        if (!unneeded.empty()) {
          log().debug("Following productPropertyStates are marked to delete: '{}'",
                      object_values(unneeded).repr());
          context.call_one("productPropertyState_deleteObjects", object_values(unneeded));
        }

        log().info("Setting product property states in backend");
        std::vector<Value> states;
        for (const ObjectPtr& property : properties) {
          std::string id = text_of(property, "propertyId");
          Map state{{"type", "ProductPropertyState"},
                    {"productId", product_id},
                    {"propertyId", id},
                    {"objectId", depot_id},
                    {"values", property->get("defaultValues")}};
          if (const Value* asked = requested.get(id)) {
            try {
              forceList(*asked);
              state.set("values", forceList(*asked));
            } catch (const std::exception& e) {
              log().error("Failed to set default values to {} for productPropertyState {}: {}",
                          asked->repr(), id, error_text(e));
            }
          }
          states.emplace_back(std::move(state));
        }
        context.call_one("productPropertyState_createObjects", Value(std::move(states)));

        log().info("Running postinst script");
        for (const auto& line : package.runPostinst(env)) log().info("[postinst] {}", line);

        if (!forceBool(suppress))
          package.createPackageContentFile();
        else
          log().debug("Suppressed generation of package content file.");
      } catch (...) {
        log().warning("Installation error. Not unlocking product '{}' on depot '{}'.", product_id,
                      depot_id);
        throw;
      }
      log().notice("Unlocking product '{}' {}-{} on depot '{}'", product_id, product_version,
                   package_version, depot_id);
      context.call_one("productOnDepot_updateObject", Value(pod_hash(product, depot_id, false)));
      package.setAccessRights();
    } catch (...) {
      cleanup();
      throw;
    }
    cleanup();
    cleanup_products(product_id);
    cleanup_client_states(product_id, properties);
  } catch (const std::exception& e) {
    log().debug("Failed to install the package {}: {}", filename, error_text(e));
    throw;
  }
}

void DepotserverPackageManager::cleanup_products(const std::string& product_id) {
  Backend& context = backend_.context();
  std::set<std::string> installed;
  for (const ObjectPtr& pod :
       get_objects(context, "productOnDepot", Map{{"productId", product_id}}))
    installed.insert(fmt::format("{};{};{}", product_id, text_of(pod, "productVersion"),
                                 text_of(pod, "packageVersion")));
  std::vector<ObjectPtr> unused;
  for (const ObjectPtr& product : get_objects(context, "product", Map{{"id", product_id}}))
    if (!installed.contains(fmt::format("{};{};{}", product_id, text_of(product, "productVersion"),
                                        text_of(product, "packageVersion"))))
      unused.push_back(product);
  if (!unused.empty()) context.call_one("product_deleteObjects", object_values(unused));
}

void DepotserverPackageManager::cleanup_client_states(const std::string& product_id,
                                                      const std::vector<ObjectPtr>& properties) {
  Backend& context = backend_.context();
  std::map<std::string, ObjectPtr> fixed;
  for (const ObjectPtr& property : properties)
    if (!property->get("editable").truthy() && property->get("possibleValues").truthy())
      fixed[text_of(property, "propertyId")] = property;
  if (fixed.empty()) return;
  std::vector<Value> clients;
  Value assigned = context.call("configState_getClientToDepotserver",
                                Map{{"depotIds", Value::list({backend_.depot_id()})}});
  for (const Value& entry : assigned.as_list()) clients.push_back(*entry.as_map().get("clientId"));
  if (clients.empty()) return;
  std::vector<Value> ids;
  for (const auto& [id, property] : fixed) ids.emplace_back(id);
  std::vector<ObjectPtr> deletes;
  std::vector<Value> updates;
  for (const ObjectPtr& state : get_objects(context, "productPropertyState",
                                            Map{{"objectId", Value(clients)},
                                                {"productId", product_id},
                                                {"propertyId", Value(ids)}})) {
    const ObjectPtr& property = fixed.at(text_of(state, "propertyId"));
    const Value& possible = property->get("possibleValues");
    std::vector<Value> values;
    bool changed = false;
    const Value& current = state->get("values");
    for (const Value& value : current.is_list() ? current.as_list() : std::vector<Value>{}) {
      if (values_contain(possible, value)) {
        values.push_back(value);
        continue;
      }
      changed = true;
      if (property->is_instance_of("BoolProductProperty")) {
        try {
          Value as_bool(forceBool(value));
          if (values_contain(possible, as_bool)) values.push_back(as_bool);
        } catch (const std::exception&) {
        }
      } else if (property->is_instance_of("UnicodeProductProperty") && value.is_string()) {
        std::string lower = forceUnicodeLower(value);
        for (const Value& candidate : possible.as_list())
          if (candidate.is_string() && forceUnicodeLower(candidate) == lower) {
            values.push_back(candidate);
            break;
          }
      }
    }
    if (!changed) continue;
    if (values.empty()) {
      log().debug("Marking productPropertyState {} for deletion", state->ident());
      deletes.push_back(state);
    } else {
      log().debug("Marking productPropertyState {} for update", state->ident());
      updates.emplace_back(Map{{"type", "ProductPropertyState"},
                               {"productId", state->get("productId")},
                               {"propertyId", state->get("propertyId")},
                               {"objectId", state->get("objectId")},
                               {"values", Value(std::move(values))}});
    }
  }
  if (!deletes.empty())
    context.call_one("productPropertyState_deleteObjects", object_values(deletes));
  if (!updates.empty())
    context.call_one("productPropertyState_updateObjects", Value(std::move(updates)));
}

void DepotserverPackageManager::uninstallPackage(const Value& product_id_value,
                                                 const Value& force_value,
                                                 const Value& delete_files_value) {
  Backend& context = backend_.context();
  const std::string& depot_id = backend_.depot_id();
  log().info("{}", kRule);
  log().notice("Uninstalling product '{}' on depot '{}'", product_id_value, depot_id);
  try {
    std::string product_id = forceProductId(product_id_value);
    bool force = forceBool(force_value);
    bool delete_files = forceBool(delete_files_value);
    KeyedMutexLock turn(product_locks(), product_key(depot_id, product_id));
    auto depots = get_objects(context, "host", Map{{"type", "ZorvDepotserver"}, {"id", depot_id}});
    if (depots.empty())
      throw BackendMissingDataError(fmt::format("Depot '{}' not found in backend", depot_id));
    const ObjectPtr& depot = depots.front();

    bool allowed = true;
    auto configs = get_objects(context, "config", Map{{"id", "allow_to_remove_package_in_use"}});
    if (!configs.empty()) {
      const Value& defaults = configs.front()->get("defaultValues");
      if (defaults.is_list() && !defaults.as_list().empty())
        allowed = forceBool(defaults.as_list().front());
    }
    if (!allowed) {
      std::vector<Value> clients;
      Value assigned = context.call("configState_getClientToDepotserver",
                                    Map{{"depotIds", Value::list({depot_id})}});
      for (const Value& entry : assigned.as_list())
        clients.push_back(*entry.as_map().get("clientId"));
      if (!clients.empty()) {
        int installed = 0, requests = 0;
        for (const ObjectPtr& poc :
             get_objects(context, "productOnClient",
                         Map{{"clientId", Value(clients)}, {"productId", product_id}})) {
          if (text_of(poc, "installationStatus") == "installed") ++installed;
          std::string request = text_of(poc, "actionRequest");
          if (!request.empty() && request != "none") ++requests;
        }
        if (installed > 0 || requests > 0) {
          log().notice(
              "Product '{}' currently installed on {} clients, action requests set on {} clients",
              product_id, installed, requests);
          if (!force)
            throw BackendReferentialIntegrityError(fmt::format(
                "Product '{}' currently installed on {} clients action requests set on {} "
                "clients, use argument 'force' to ignore",
                product_id, installed, requests));
          log().warning(
              "Uninstall of product '{}' forced which is installed on {} clients, action "
              "requests set on {} clients",
              product_id, installed, requests);
        }
      }
    }

    auto pods = get_objects(context, "productOnDepot",
                            Map{{"productId", product_id}, {"depotId", depot_id}});
    if (pods.empty())
      throw BackendBadValueError(
          fmt::format("Product '{}' is not installed on depot '{}'", product_id, depot_id));
    ObjectPtr pod = pods.front();
    if (pod->get("locked").truthy()) {
      log().notice("Product '{}' currently locked on depot '{}'", product_id, depot_id);
      if (!force)
        throw BackendTemporaryError(fmt::format(
            "Product '{}' currently locked on depot '{}', use argument 'force' to ignore",
            product_id, depot_id));
      log().warning("Uninstall of locked product '{}' forced", product_id);
    }
    log().notice("Locking product '{}' on depot '{}'", product_id, depot_id);
    pod->set("locked", Value(true));
    context.call_one("productOnDepot_updateObject", Value(pod));

    if (delete_files) {
      std::string dir = local_depot_dir(depot);
      if (fs::is_directory(dir)) {
        std::string lower = unicode_lower(product_id);
        for (const auto& entry : fs::directory_iterator(dir)) {
          if (unicode_lower(entry.path().filename().string()) != lower) continue;
          log().info("Deleting client data dir '{}'", entry.path().string());
          legacy::removeDirectory(entry.path().string());
        }
      }
    }
    context.call_one("productOnDepot_deleteObjects", Value::list({Value(pod)}));
  } catch (const std::exception& e) {
    log().error("Failed to uninstall product '{}' on depot '{}': {}", product_id_value, depot_id,
                error_text(e));
    std::throw_with_nested(
        BackendError(fmt::format("Failed to uninstall product '{}' on depot '{}': {}",
                                 product_id_value.str(), depot_id, error_text(e))));
  }
}

}  // namespace zorv::backend
