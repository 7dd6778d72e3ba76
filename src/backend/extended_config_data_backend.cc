#include "backend/extended_config_data_backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "backend/config_data_backend.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/hardware.h"
#include "foundation/model/model_internal.h"
#include "foundation/model/wire.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

const char* const kOptions[] = {"addConfigStateDefaults",         "deleteConfigStateIfDefault",
                                "returnObjectsOnUpdateAndCreate", "addProductOnClientDefaults",
                                "processProductOnClientSequence", "addDependentProductOnClients",
                                "addProductPropertyStateDefaults"};

std::vector<MethodParam> params_of(const std::vector<std::string>& mandatory,
                                   const std::vector<std::string>& optional) {
  std::vector<MethodParam> out;
  for (const auto& name : mandatory) out.push_back({name});
  for (const auto& name : optional) out.push_back({name, Value()});
  return out;
}

}  // namespace

ExtendedConfigDataBackend::ExtendedConfigDataBackend(BackendPtr config_data_backend, bool overwrite,
                                                     const Map& options, Backend* context)
    : ExtendedBackend(std::move(config_data_backend), overwrite, options, context) {
  Map defaults;
  for (const char* name : kOptions) defaults.set(name, Value(false));
  add_option_defaults(defaults);
  for (const ObjectType& type : object_types()) add_type_methods(type);
  clock_ = [] { return model::internal::timestamp(); };
  add_config_state_methods();
  add_product_methods();
  add_license_audit_methods();
  add_rename_methods();
  if (backend()->has_method("auditHardware_getConfig")) {
    Value config = backend()->call("auditHardware_getConfig");
    model::setHardwareConfig(model::get_object_type("AuditHardware"), config);
    model::setHardwareConfig(model::get_object_type("AuditHardwareOnHost"), config);
  }
}

std::string ExtendedConfigDataBackend::text_form() const {
  return fmt::format("<{}(configDataBackend={})>", class_name(), backend()->text_form());
}

bool ExtendedConfigDataBackend::option_on(std::string_view name) {
  return options().get(name).truthy();
}

void ExtendedConfigDataBackend::insert(const ObjectType& type, const ObjectPtr& object) {
  const std::string& p = type.prefix;
  const std::string method = p + "_insertObject";
  if (p == "configState" || p == "productOnDepot" || p == "productOnClient")
    call_one(method, Value(object));
  else
    backend()->call_one(method, Value(object));
}

void ExtendedConfigDataBackend::update(const ObjectType& type, const ObjectPtr& object) {
  const std::string& p = type.prefix;
  const std::string method = p + "_updateObject";
  if (p == "configState" || p == "productOnClient" || p == "auditHardwareOnHost")
    call_one(method, Value(object));
  else
    backend()->call_one(method, Value(object));
}

Map ExtendedConfigDataBackend::key_filter(const ObjectType& type, const ModelObject& object,
                                          const std::vector<std::string>& key) const {
  Map filter;
  if (type.prefix == "auditHardwareOnHost") {
    // Every attribute but the times and the state.
    for (auto& [name, value] : object.to_hash())
      if (name != "firstseen" && name != "lastseen" && name != "state" && name != "type" &&
          name != "_is_generated_default")
        filter.set(name, std::move(value));
    return filter;
  }
  for (const std::string& name : key) filter.set(name, object.get(name));
  return filter;
}

bool ExtendedConfigDataBackend::exists(const ObjectType& type, const ModelObject& object) {
  if (type.prefix == "auditHardware") return false;  // every object is inserted
  Map filter = key_filter(type, object, type.update_key);
  std::vector<ObjectPtr> found = get_objects(*this, type.prefix, filter, type.ident_attributes);
  return std::any_of(found.begin(), found.end(),
                     [](const ObjectPtr& o) { return !o->is_generated_default(); });
}

Value ExtendedConfigDataBackend::stored_objects(const ObjectType& type,
                                                const std::vector<ObjectPtr>& objects) {
  if (!option_on("returnObjectsOnUpdateAndCreate") || type.returned == ReturnKind::Never)
    return Value::list();
  if (type.returned == ReturnKind::OneQueryById) {
    // Without objects an id filter of [] would impose nothing and return everything.
    if (objects.empty()) return Value::list();
    std::vector<Value> ids;
    for (const auto& o : objects) ids.push_back(o->get("id"));
    return object_values(get_objects(*backend(), type.prefix, Map{{"id", Value(std::move(ids))}}));
  }
  return Value::list();  // per-object results are collected by the loop
}

Value ExtendedConfigDataBackend::create_or_update(const ObjectType& type, const Value& input,
                                                  bool update_existing) {
  std::vector<ObjectPtr> objects = model::forceObjectClassList(input, type.cls());
  if (type.prefix == "productOnClient" && option_on("addDependentProductOnClients") &&
      has_method("productOnClient_addDependencies"))
    objects = object_list(call("productOnClient_addDependencies", {object_values(objects)}, {}));
  auto& logger = log();
  const bool returning =
      option_on("returnObjectsOnUpdateAndCreate") && type.returned == ReturnKind::PerObject;
  std::vector<Value> collected;
  for (const ObjectPtr& object : objects) {
    if (!update_existing) {
      if (logger.is_enabled_for(logging::INFO)) logger.info("Creating object {}", object->repr());
      insert(type, object);
    } else {
      if (logger.is_enabled_for(logging::INFO)) logger.info("Updating object {}", object->repr());
      if (exists(type, *object)) {
        update(type, object);
      } else {
        if (logger.is_enabled_for(logging::INFO))
          logger.info("Object {} does not exist, creating", object->repr());
        insert(type, object);
      }
    }
    if (returning)
      for (const ObjectPtr& stored :
           get_objects(*backend(), type.prefix, key_filter(type, *object, type.return_key)))
        collected.emplace_back(stored);
  }
  if (returning) return Value(std::move(collected));
  return stored_objects(type, objects);
}

void ExtendedConfigDataBackend::add_type_methods(const ObjectType& type) {
  const std::string& p = type.prefix;

  add_method(make_descriptor(p + "_getIdents", {{"returnType", Value("unicode")}}, "filter"),
             [this, &type](CallArgs& a) {
               std::string return_type = forceUnicodeLower(a[0]);
               std::vector<Value> idents;
               for (const ObjectPtr& o :
                    get_objects(*this, type.prefix, a.keywords, type.ident_attributes))
                 idents.push_back(o->get_ident(return_type));
               return Value(std::move(idents));
             });
  add_method(make_descriptor(p + "_createObjects", {{type.many()}}),
             [this, &type](CallArgs& a) { return create_or_update(type, a[0], false); });
  add_method(make_descriptor(p + "_updateObjects", {{type.many()}}),
             [this, &type](CallArgs& a) { return create_or_update(type, a[0], true); });

  for (const TypedCreate& create : type.creates) {
    MethodDescriptor d =
        make_descriptor(create.method, params_of(create.mandatory, create.optional));
    if (create.further_attributes) d.keywords = "kwargs";
    add_method(std::move(d), [this, &type, &create](CallArgs& a) {
      Map hash;
      size_t i = 0;
      for (const auto& name : create.mandatory) hash.set(name, a[i++]);
      for (const auto& name : create.optional) {
        if (!a[i].is_null()) hash.set(name, a[i]);
        ++i;
      }
      for (const auto& [name, value] : a.keywords)
        if (!value.is_null()) hash.set(name, value);
      ObjectPtr object =
          model::from_hash(model::get_object_type(create.class_name), std::move(hash));
      return call(type.prefix + "_createObjects", {Value(object)}, {});
    });
  }

  const DeleteArgs& del = type.delete_args;
  MethodDescriptor d = make_descriptor(p + "_delete", params_of(del.mandatory, del.optional));
  if (del.further_attributes) d.keywords = "kwargs";
  add_method(std::move(d), [this, &type](CallArgs& a) {
    const DeleteArgs& del = type.delete_args;
    Map filter;
    bool any_value = false;
    size_t i = 0;
    auto add = [&](const std::string& name, const Value& value) {
      bool empty = del.empty_matches_any ? !value.truthy() : value.is_null();
      // The product id of product_delete filters the attribute id.
      std::string attribute = type.prefix == "product" && name == "productId" ? "id" : name;
      filter.set(attribute, empty ? Value::list() : value);
      if (!empty) any_value = true;
      // An empty text imposes nothing in a filter either.
      return !value.truthy();
    };
    bool wildcard = false;
    for (const auto& name : del.mandatory) wildcard |= add(name, a[i++]);
    for (const auto& name : del.optional) add(name, a[i++]);
    for (const auto& [name, value] : a.keywords) add(name, value);
    std::vector<ObjectPtr> objects = get_objects(*backend(), type.prefix, filter);
    // A null or empty argument matches every value: say how much went.
    if (wildcard || !any_value)
      log().notice("Deleting {} {} object(s) matching {}", objects.size(), type.prefix,
                   Value(filter).repr());
    return backend()->call(type.prefix + "_deleteObjects", {object_values(objects)}, {});
  });
}

}  // namespace zorv::backend
