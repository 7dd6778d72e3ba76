// The TOML form of the control file: reading through toml++ (the shared TOML
// reader) and writing with a small writer of our own, which gives the
// multi-line strings of description and advice and a stable layout.
#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "formats/package_control_file.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_object.h"
#include "foundation/server_config/toml_reader.h"
#include "foundation/server_config/zorv_config.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"

namespace zorv::formats {

namespace {

const Value* table_get(const Map& doc, std::string_view table, std::string_view key) {
  const Value* t = doc.get(table);
  if (t == nullptr || !t->is_map()) return nullptr;
  return t->as_map().get(key);
}

// The first key of `names` that the table has with a non-null value.
const Value* first_of(const Map& table, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    const Value* v = table.get(n);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

std::string changelog_path(const std::string& control) {
  std::filesystem::path p(control);
  return (p.parent_path() / "changelog.txt").string();
}

bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

std::string toml_key(std::string_view key) {
  return bare_key(key) ? std::string(key) : toml_literal(Value(std::string(key)));
}

std::string toml_value(const Value& v);

std::string toml_array(const Value& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : list.as_list()) {
    if (item.is_null()) continue;
    if (!first) out += ", ";
    out += toml_value(item);
    first = false;
  }
  return out + "]";
}

std::string toml_value(const Value& v) {
  if (v.is_list()) return toml_array(v);
  if (v.is_map()) {
    std::string out = "{ ";
    bool first = true;
    for (const auto& [k, item] : v.as_map()) {
      if (item.is_null()) continue;
      if (!first) out += ", ";
      out += toml_key(k) + " = " + toml_value(item);
      first = false;
    }
    return out + " }";
  }
  if (v.is_float()) return v.repr();
  return toml_literal(v);
}

// A multi-line basic string: line breaks stay as they are, everything the
// format would read otherwise is escaped.
std::string toml_multiline(const std::string& text) {
  std::string out = "\"\"\"\n";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += '\n';
        break;
      case '\t':
        out += '\t';
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"\"\"";
}

}  // namespace

Map PackageControlFile::parse_toml_form(const TextLines& lines) {
  Map doc = internal::parse_toml(lines.text());
  auto required = [&](std::string_view table, std::string_view key) -> const Value& {
    const Value* v = table_get(doc, table, key);
    if (v == nullptr) {
      throw ValueError(fmt::format("Error in control file '{}': missing key '{}' in table '{}'",
                                   filename_, key, table));
    }
    return *v;
  };
  auto optional = [&](std::string_view table, std::string_view key, Value fallback) {
    const Value* v = table_get(doc, table, key);
    return v ? *v : fallback;
  };

  Value changelog;
  if (const Value* c = table_get(doc, "changelog", "changelog")) {
    changelog = *c;
  } else if (std::string path = changelog_path(filename_); internal::path_exists(path)) {
    std::string text = internal::read_file(path);
    check_utf8(text);
    changelog = Value(std::move(text));
  } else {
    changelog = Value("");
  }
  Value software_ids;
  if (const Value* w = doc.get("windows"); w && w->is_map() && !w->as_map().empty()) {
    const Value* ids = w->as_map().get("softwareids");
    software_ids = ids ? *ids : Value::list();
  } else {
    software_ids = optional("Product", "windowsSoftwareIds", Value::list());
  }

  const Value& package_version = required("Package", "version");
  const Value& type = required("Product", "type");
  std::string t = type.is_string() ? type.as_string() : type.str();
  std::string class_name;
  if (t == "netboot" || t == "NetbootProduct") class_name = "NetbootProduct";
  if (t == "localboot" || t == "LocalbootProduct") class_name = "LocalbootProduct";
  if (class_name.empty()) {
    throw ValueError(
        fmt::format("Error in control file '{}': unknown product type '{}'", filename_, t));
  }
  Map args;
  args.set("id", required("Product", "id"));
  args.set("name", required("Product", "name"));
  args.set("productVersion", required("Product", "version"));
  args.set("packageVersion", package_version);
  args.set("priority", required("Product", "priority"));
  args.set("licenseRequired", optional("Product", "licenseRequired", Value(false)));
  for (const char* script : {"setupScript", "uninstallScript", "updateScript", "alwaysScript",
                             "onceScript", "customScript"}) {
    args.set(script, optional("Product", script, Value("")));
  }
  args.set("description", optional("Product", "description", Value("")));
  args.set("advice", optional("Product", "advice", Value("")));
  args.set("productClassIds", optional("Product", "productClasses", Value::list()));
  args.set("windowsSoftwareIds", software_ids);
  args.set("changelog", changelog);
  product_ = model::construct(model::get_object_type(class_name), std::move(args));
  if (class_name == "NetbootProduct") {
    if (const Value* v = table_get(doc, "Product", "pxeConfigTemplate")) {
      product_->set("pxeConfigTemplate", *v);
    }
  } else {
    product_->set("userLoginScript", optional("Product", "userLoginScript", Value("")));
  }
  product_->set_defaults();

  setPackageDependencies(optional("Package", "depends", Value::list()));

  Map summary;
  summary.set("product", Value::list({product_->get("id")}));
  std::vector<Value> dependency_ids;
  if (const Value* deps = doc.get("ProductDependency"); deps && deps->is_list()) {
    for (const auto& dv : deps->as_list()) {
      if (!dv.is_map()) throw ValueError("ProductDependency entries must be tables");
      const Map& d = dv.as_map();
      const Value* product_id = d.get("product_id");
      dependency_ids.push_back(product_id ? *product_id : Value());
      Map a;
      a.set("productId", product_->get("id"));
      a.set("productVersion", product_->get("productVersion"));
      a.set("packageVersion", product_->get("packageVersion"));
      a.set("productAction", d.contains("action") ? d.at("action") : Value());
      a.set("requiredProductId", d.contains("requiredProduct") ? d.at("requiredProduct") : Value());
      // Both spellings are read, the one the writer uses first.
      for (auto [attribute, camel, snake] :
           {std::tuple{"requiredProductVersion", "requiredProductVersion",
                       "required_product_version"},
            std::tuple{"requiredPackageVersion", "requiredPackageVersion",
                       "required_package_version"}}) {
        const Value* v = first_of(d, {camel, snake});
        if (v && v->truthy()) a.set(attribute, *v);
      }
      const Value* action = first_of(d, {"requiredAction", "required_action"});
      const Value* status = first_of(d, {"requiredStatus", "required_status"});
      const Value* requirement = first_of(d, {"requirementType", "requirement_type"});
      // The defaults fill a dependency that names neither a required action
      // nor a required status; one that names one of them keeps the other
      // empty, so that written dependencies read back unchanged.
      if (action) {
        a.set("requiredAction", *action);
      } else if (!status) {
        a.set("requiredAction", Value("setup"));
      }
      if (status) {
        a.set("requiredInstallationStatus", *status);
      } else if (!action) {
        a.set("requiredInstallationStatus", Value("installed"));
      }
      a.set("requirementType", requirement ? *requirement : Value("before"));
      auto dep = model::construct(model::get_object_type("ProductDependency"), std::move(a));
      dep->set_defaults();
      dependencies_.push_back(std::move(dep));
    }
  }
  std::vector<Value> property_names;
  if (const Value* props = doc.get("ProductProperty"); props && props->is_list()) {
    for (const auto& pv : props->as_list()) {
      if (!pv.is_map()) throw ValueError("ProductProperty entries must be tables");
      const Map& p = pv.as_map();
      property_names.push_back(p.contains("name") ? p.at("name") : Value());
      properties_.push_back(build_product_property(p, product_, filename_));
    }
  }
  summary.set("productproperty", Value(std::move(property_names)));
  summary.set("productdependency", Value(std::move(dependency_ids)));
  summary.set("changelog", product_->get("changelog"));
  return summary;
}

void PackageControlFile::write_toml() {
  const ModelObject& p = *product_;
  std::string out;
  auto line = [&](std::string_view key, const Value& v) {
    if (v.is_null()) return;
    out += toml_key(key) + " = " + toml_value(v) + "\n";
  };
  out += "[Package]\n";
  line("version", p.get("packageVersion"));
  std::vector<Value> depends;
  for (const auto& d : package_dependencies_) {
    Map m;
    m.set("package", Value(d.package));
    if (d.condition) m.set("condition", Value(*d.condition));
    if (d.version) m.set("version", Value(*d.version));
    depends.emplace_back(std::move(m));
  }
  line("depends", Value(std::move(depends)));
  out += "\n[Product]\n";
  line("type", Value(p.class_name()));
  line("id", p.get("id"));
  line("name", p.get("name"));
  for (const char* key : {"description", "advice"}) {
    const Value& v = p.get(key);
    if (v.truthy()) out += std::string(key) + " = " + toml_multiline(v.str()) + "\n";
  }
  line("version", p.get("productVersion"));
  line("priority", p.get("priority").is_null() ? Value(0) : p.get("priority"));
  line("licenseRequired", Value(p.get("licenseRequired").truthy()));
  line("productClasses",
       p.get("productClassIds").is_null() ? Value::list() : p.get("productClassIds"));
  for (const char* script : {"setupScript", "uninstallScript", "updateScript", "alwaysScript",
                             "onceScript", "customScript", "userLoginScript"}) {
    const Value& v = p.get(script);
    if (v.truthy()) line(script, v);
  }
  line("windowsSoftwareIds",
       p.get("windowsSoftwareIds").is_null() ? Value::list() : p.get("windowsSoftwareIds"));
  if (p.class_name() == "NetbootProduct" && p.get("pxeConfigTemplate").truthy()) {
    line("pxeConfigTemplate", p.get("pxeConfigTemplate"));
  }
  for (const auto& prop : properties_) {
    out += "\n[[ProductProperty]]\n";
    line("type", Value(prop->class_name()));
    line("name", prop->get("propertyId"));
    line("multivalue", prop->get("multiValue"));
    line("editable", prop->get("editable"));
    line("description", prop->get("description"));
    line("values", prop->get("possibleValues"));
    line("default", prop->get("defaultValues"));
  }
  for (const auto& d : dependencies_) {
    out += "\n[[ProductDependency]]\n";
    line("requiredProduct", d->get("requiredProductId"));
    line("requiredProductVersion", d->get("requiredProductVersion"));
    line("requiredPackageVersion", d->get("requiredPackageVersion"));
    line("action", d->get("productAction"));
    // An empty requirement type is written as "", which reads back as none;
    // left out it would read back as "before".
    line("requirementType",
         d->get("requirementType").is_null() ? Value("") : d->get("requirementType"));
    line("requiredAction", d->get("requiredAction"));
    line("requiredStatus", d->get("requiredInstallationStatus"));
  }
  // What is written must read back.
  (void)internal::parse_toml(out);

  std::string log = p.get("changelog").is_null() ? "" : p.get("changelog").str();
  std::string_view trimmed = ascii_strip(log);
  internal::replace_file(changelog_path(filename_), trimmed, 0644);

  open("w");
  try {
    write(out);
  } catch (...) {
    close();
    throw;
  }
  close();
}

}  // namespace zorv::formats
