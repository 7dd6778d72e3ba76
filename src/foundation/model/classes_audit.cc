// Software and hardware inventory objects and the hardware attribute tables.
#include <algorithm>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/hardware.h"
#include "foundation/model/model_internal.h"
#include "foundation/threads/mutex.h"

namespace zorv::model {
namespace {

using namespace coerce;
using namespace internal;

struct HardwareTables {
  Mutex mutex;
  std::shared_ptr<const HardwareTable> audit_hardware ZORV_GUARDED_BY(mutex) =
      std::make_shared<HardwareTable>();
  std::shared_ptr<const HardwareTable> on_host ZORV_GUARDED_BY(mutex) =
      std::make_shared<HardwareTable>();
};

HardwareTables& tables() {
  static HardwareTables t;
  return t;
}

bool is_on_host(const ClassInfo& cls) { return cls.name == "AuditHardwareOnHost"; }

// Attribute -> type of `hardware_class` in the current table, or nullptr.
const Map* class_attributes(const HardwareTable& table, const Value& hardware_class) {
  if (!hardware_class.is_string()) return nullptr;
  const Value* attrs = table.get(hardware_class.as_string());
  return attrs && attrs->is_map() ? &attrs->as_map() : nullptr;
}

std::vector<std::string> hardware_ident(const ModelObject& o) {
  std::vector<std::string> names;
  if (is_on_host(o.cls())) names.push_back("hostId");
  names.push_back("hardwareClass");
  auto table = hardware_attributes(o.cls());
  std::vector<std::string> attrs;
  if (const Map* m = class_attributes(*table, o.get("hardwareClass")))
    for (const auto& [name, type] : *m) attrs.push_back(name);
  std::sort(attrs.begin(), attrs.end());
  names.insert(names.end(), attrs.begin(), attrs.end());
  return names;
}

// Length in parentheses of a "varchar(N)" type, or -1.
long varchar_length(const std::string& type) {
  size_t open = type.find('('), close = open == std::string::npos ? open : type.find(')', open);
  if (close == std::string::npos) return -1;
  try {
    return forceInt(Value(type.substr(open + 1, close - open - 1))).as_int();
  } catch (const Exception&) {
    return -1;
  }
}

Value typed_hardware_value(const std::string& attribute, const std::string& hardware_class,
                           const std::string& type, const Value& value) {
  if (value.is_null()) return value;
  if (type.rfind("varchar", 0) == 0) {
    std::string text = strip(forceString(value).as_string());
    long length = varchar_length(type);
    if (length >= 0 && utf8_length(text) > static_cast<size_t>(length)) {
      log().warning("Truncating value of attribute {} of hardware class {} to length {}", attribute,
                    hardware_class, length);
      text = strip(utf8_prefix(text, static_cast<size_t>(length)));
    }
    return text;
  }
  if (type.find("int") != std::string::npos) {
    try {
      return forceInt(value);
    } catch (const Exception& e) {
      log().trace("{}", e.what());
      return Value();
    }
  }
  if (type == "double") {
    try {
      return forceFloat(value);
    } catch (const Exception& e) {
      log().trace("{}", e.what());
      return Value();
    }
  }
  throw BackendConfigurationError("Attribute '" + attribute + "' of hardware class '" +
                                  hardware_class + "' has unknown type '" + type + "'");
}

void construct_hardware(ModelObject& o, Args& a) {
  bool on_host = is_on_host(o.cls());
  Map options;
  for (const auto& [key, value] : a.further()) options.set(std::string(key), *value);
  if (on_host) {
    init_null(o, {"firstseen", "lastseen", "state"});
    set_always(o, a, {"hostId"});
  }
  set_always(o, a, {"hardwareClass"});
  const std::string hardware_class = o.get("hardwareClass").str();
  auto table = hardware_attributes(o.cls());
  const Map* attrs = class_attributes(*table, o.get("hardwareClass"));
  if (attrs && !attrs->empty()) {
    for (const auto& [name, type] : *attrs) {
      if (options.contains(name)) continue;
      std::string lower = forceStringLower(Value(name)).as_string();
      if (Value* v = options.get(lower); v && lower != name) {
        Value moved = std::move(*v);
        options.erase(lower);
        options.set(name, std::move(moved));
      } else {
        options.set(name, Value());
      }
    }
    Map kept;
    for (auto& [name, value] : options) {
      const Value* type = attrs->get(name);
      if (!type) continue;
      kept.set(name, typed_hardware_value(name, hardware_class, type->str(), value));
    }
    options = std::move(kept);
  } else {
    for (auto& [name, value] : options)
      if (value.is_string()) value = strip(value.as_string());
  }
  for (auto& [name, value] : options) o.set_raw(name, std::move(value));
  if (on_host) set_given(o, a, {"firstseen", "lastseen", "state"});
  for (const char* id : {"vendorId", "subsystemVendorId"})
    if (o.get(id).truthy()) o.set_raw(id, forceHardwareVendorId(o.get(id)));
  for (const char* id : {"deviceId", "subsystemDeviceId"})
    if (o.get(id).truthy()) o.set_raw(id, forceHardwareDeviceId(o.get(id)));
}

ObjectPtr hardware_from_hash(const ClassInfo& cls, Map& hash) {
  Map named = hash;
  named.erase("type");
  return construct(cls, {}, std::move(named));
}

std::string text_hardware(const ModelObject& o) {
  std::vector<std::string> pieces;
  bool on_host = is_on_host(o.cls());
  if (on_host) pieces.push_back(quoted_piece(o, "hostId"));
  if (!is_empty_value(o.get("hardwareClass"))) pieces.push_back(plain_piece(o, "hardwareClass"));
  if (o.has("name")) pieces.push_back(quoted_piece(o, "name"));
  if (!on_host)
    for (const char* n : {"vendorId", "subsystemVendorId", "deviceId", "subsystemDeviceId"})
      if (!is_empty_value(o.get(n))) pieces.push_back(quoted_piece(o, n));
  return text_form_of(o, pieces);
}

}  // namespace

void setHardwareConfig(const ClassInfo& cls, const Value& config) {
  auto table = std::make_shared<HardwareTable>();
  bool global_only = !is_on_host(cls);
  const Value list_entry = forceList(config);
  for (const Value& entry : list_entry.as_list()) {
    const std::string name = entry.as_map().at("Class").as_map().at("Zorv").str();
    Map attrs;
    for (const Value& value : entry.as_map().at("Values").as_list()) {
      const Map& v = value.as_map();
      if (global_only && v.at("Scope") != Value("g")) continue;
      attrs.set(v.at("Zorv").str(), v.at("Type"));
    }
    table->set(name, Value(std::move(attrs)));
  }
  MutexLock lock(tables().mutex);
  (global_only ? tables().audit_hardware : tables().on_host) = std::move(table);
}

std::shared_ptr<const HardwareTable> hardware_attributes(const ClassInfo& cls) {
  MutexLock lock(tables().mutex);
  return is_on_host(cls) ? tables().on_host : tables().audit_hardware;
}

ObjectPtr toAuditHardware(const ModelObject& on_host) {
  const ClassInfo& target = get_object_type("AuditHardware");
  Map hash{{"type", "AuditHardware"}, {"hardwareClass", on_host.get("hardwareClass")}};
  auto table = hardware_attributes(target);
  if (const Map* attrs = class_attributes(*table, on_host.get("hardwareClass"))) {
    Map wire = on_host.serialize();
    for (const auto& [name, type] : *attrs)
      if (const Value* v = wire.get(name)) hash.set(name, *v);
  }
  return from_hash(target, std::move(hash));
}

namespace internal {

void define_audit_classes(Registry& r) {
  ClassInfo& software = r.add("AuditSoftware", "Entity");
  software.params =
      params({"name", "version", "subVersion", "language", "architecture"},
             {"windowsSoftwareId", "windowsDisplayName", "windowsDisplayVersion", "installSize"});
  software.params.push_back(Param{"isOperatingSystem", false, Value(false)});
  software.backend_method_prefix = "auditSoftware";
  software.setters = {coerced("name", forceString),
                      coerced("version", forceStringLower),
                      coerced("subVersion", forceStringLower),
                      audit_software_setter("language"),
                      audit_software_setter("architecture"),
                      coerced("windowsSoftwareId", forceStringLower),
                      coerced("windowsDisplayName", forceString),
                      coerced("windowsDisplayVersion", forceString),
                      coerced("installSize", forceInt),
                      coerced("isOperatingSystem", forceBool)};
  software.construct = [](ModelObject& o, Args& a) {
    init_null(o,
              {"windowsSoftwareId", "windowsDisplayName", "windowsDisplayVersion", "installSize"});
    set_always(o, a,
               {"name", "version", "subVersion", "language", "architecture", "isOperatingSystem"});
    set_given(o, a,
              {"windowsSoftwareId", "windowsDisplayName", "windowsDisplayVersion", "installSize"});
  };
  software.set_defaults = [](ModelObject& o) { default_setter(o, "installSize", 0); };

  ClassInfo& on_client = r.add("AuditSoftwareOnClient", "Relationship");
  on_client.params =
      params({"name", "version", "subVersion", "language", "architecture", "clientId"},
             {"uninstallString", "binaryName", "firstseen", "lastseen", "state", "usageFrequency",
              "lastUsed", "licenseKey"});
  on_client.backend_method_prefix = "auditSoftwareOnClient";
  on_client.setters = {coerced("name", forceString),
                       coerced("version", forceStringLower),
                       coerced("subVersion", forceStringLower),
                       audit_software_setter("language"),
                       audit_software_setter("architecture"),
                       coerced("clientId", forceHostId),
                       coerced("uninstallString", forceString),
                       coerced("binaryName", forceString),
                       coerced("firstseen", forceZorvTimestamp),
                       coerced("lastseen", forceZorvTimestamp),
                       coerced("state", forceAuditState),
                       coerced("usageFrequency", forceInt),
                       coerced("lastUsed", forceZorvTimestamp),
                       coerced("licenseKey", forceString)};
  on_client.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"uninstallString", "binaryName", "firstseen", "lastseen", "state",
                  "usageFrequency", "lastUsed", "licenseKey"});
    set_always(o, a, {"name", "version", "subVersion", "language", "architecture", "clientId"});
    set_given(o, a,
              {"uninstallString", "binaryName", "firstseen", "lastseen", "state", "usageFrequency",
               "lastUsed", "licenseKey"});
  };
  on_client.set_defaults = [](ModelObject& o) {
    default_setter(o, "uninstallString", "");
    default_setter(o, "binaryName", "");
    default_setter(o, "firstseen", timestamp());
    default_setter(o, "lastseen", timestamp());
    default_setter(o, "state", 1);
    default_setter(o, "usageFrequency", -1);
    default_setter(o, "lastUsed", "0000-00-00 00:00:00");
  };

  ClassInfo& hardware = r.add("AuditHardware", "Entity");
  hardware.params = params({"hardwareClass"}, {});
  hardware.takes_further_attributes = true;
  hardware.backend_method_prefix = "auditHardware";
  hardware.setters = {coerced("hardwareClass", forceString)};
  hardware.construct = construct_hardware;
  hardware.ident_attributes_of = hardware_ident;
  hardware.from_hash = hardware_from_hash;
  hardware.text_form = text_hardware;

  ClassInfo& on_host = r.add("AuditHardwareOnHost", "Relationship");
  on_host.params = params({"hardwareClass", "hostId"}, {"firstseen", "lastseen", "state"});
  on_host.takes_further_attributes = true;
  on_host.backend_method_prefix = "auditHardwareOnHost";
  on_host.setters = {coerced("hostId", forceHostId), coerced("hardwareClass", forceString),
                     coerced("firstseen", forceZorvTimestamp),
                     coerced("lastseen", forceZorvTimestamp), coerced("state", forceAuditState)};
  on_host.construct = construct_hardware;
  on_host.ident_attributes_of = hardware_ident;
  on_host.from_hash = hardware_from_hash;
  on_host.text_form = text_hardware;
  on_host.set_defaults = [](ModelObject& o) {
    default_setter(o, "firstseen", timestamp());
    default_setter(o, "lastseen", timestamp());
    default_setter(o, "state", 1);
  };
}

}  // namespace internal
}  // namespace zorv::model
