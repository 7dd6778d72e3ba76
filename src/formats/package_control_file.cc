#include "formats/package_control_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/model_object.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"

namespace zorv::formats {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

const std::vector<std::string_view>& section_keys(std::string_view section) {
  static const std::vector<std::string_view> package = {"version", "depends"};
  static const std::vector<std::string_view> product = {"type",
                                                        "id",
                                                        "name",
                                                        "description",
                                                        "advice",
                                                        "version",
                                                        "packageversion",
                                                        "priority",
                                                        "licenserequired",
                                                        "productclasses",
                                                        "setupscript",
                                                        "uninstallscript",
                                                        "updatescript",
                                                        "alwaysscript",
                                                        "oncescript",
                                                        "customscript",
                                                        "userloginscript",
                                                        "pxeconfigtemplate"};
  static const std::vector<std::string_view> windows = {"softwareids"};
  static const std::vector<std::string_view> dependency = {"action",
                                                           "requiredaction",
                                                           "requiredproduct",
                                                           "requiredproductversion",
                                                           "requiredpackageversion",
                                                           "requiredstatus",
                                                           "requirementtype",
                                                           "requiredclass"};
  static const std::vector<std::string_view> property = {
      "type", "name", "default", "values", "description", "editable", "multivalue"};
  static const std::vector<std::string_view> none;
  if (section == "package") return package;
  if (section == "product") return product;
  if (section == "windows") return windows;
  if (section == "productdependency") return dependency;
  if (section == "productproperty") return property;
  return none;
}

Value coerce_key(std::string_view section, std::string_view key, const std::string& value) {
  auto optional = [](const std::optional<std::string>& v) { return v ? Value(*v) : Value(); };
  Value v(value);
  if (section == "package") return Value(unicode_lower(value));
  if (section == "windows") return Value(unicode_lower(value));
  if (section == "product") {
    if (key == "type") return Value(forceProductType(v));
    if (key == "id") return Value(forceProductId(v));
    if (key == "version") return Value(forceProductVersion(v));
    if (key == "packageversion") return Value(forcePackageVersion(v));
    if (key == "priority") return Value(forceProductPriority(v));
    if (key == "licenserequired") return Value(forceBool(v));
    if (key == "productclasses") return Value(unicode_lower(value));
    return v;
  }
  if (section == "productdependency") {
    if (key == "action" || key == "requiredaction") return optional(forceActionRequest(v));
    if (key == "requiredproduct") return Value(forceProductId(v));
    if (key == "requiredproductversion") return Value(forceProductVersion(v));
    if (key == "requiredpackageversion") return Value(forcePackageVersion(v));
    if (key == "requiredstatus") return Value(forceInstallationStatus(v));
    if (key == "requirementtype") return optional(forceRequirementType(v));
    if (key == "requiredclass") return Value(unicode_lower(value));
    return v;
  }
  if (section == "productproperty") {
    if (key == "type") return Value(forceProductPropertyType(v));
    if (key == "name") return Value(unicode_lower(value));
    if (key == "editable" || key == "multivalue") return Value(forceBool(v));
    return v;
  }
  return v;
}

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

std::string_view lstrip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\v' || s.front() == '\f'))
    s.remove_prefix(1);
  return s;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A list value: JSON when it looks like JSON, else split at commas.
Value list_value(const Value& value, bool split) {
  if (!value.is_string()) return forceList(value);
  std::string_view text = ascii_strip(value.as_string());
  if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
    try {
      return forceUniqueList(forceList(coding::json_decode(text)));
    } catch (const Exception&) {
    }
  }
  std::string cleaned;
  for (char c : value.as_string())
    if (c != '\n' && c != '\r' && c != '\t') cleaned += c;
  std::vector<Value> items;
  if (split) {
    for (const auto& piece : internal::split(cleaned, ',')) {
      std::string_view p = ascii_strip(piece);
      if (!p.empty()) items.emplace_back(std::string(p));
    }
  } else {
    std::string_view p = ascii_strip(cleaned);
    if (!p.empty()) items.emplace_back(std::string(p));
  }
  return forceUniqueList(Value(std::move(items)));
}

const Value* record_get(const Map& record, std::string_view key) {
  const Value* v = record.get(key);
  return v;
}

Value or_null(const Map& record, std::string_view key) {
  const Value* v = record.get(key);
  return v ? *v : Value();
}

}  // namespace

Map PackageDependency::to_map() const {
  Map m;
  m.set("package", Value(package));
  m.set("condition", condition ? Value(*condition) : Value());
  m.set("version", version ? Value(*version) : Value());
  return m;
}

PackageControlFile::PackageControlFile(const Value& filename, int64_t lockFailTimeout)
    : TextFile(filename, lockFailTimeout) {}

bool PackageControlFile::toml_name() const {
  return filename_.size() >= 5 && filename_.compare(filename_.size() - 5, 5, ".toml") == 0;
}

Map PackageControlFile::parse(const std::vector<std::string>& lines) {
  set_parsed(false);
  const TextLines& text = lines_for_parse(lines);
  product_.reset();
  dependencies_.clear();
  properties_.clear();
  package_dependencies_.clear();
  sections_.clear();
  Map result = toml_name() ? parse_toml_form(text) : parse_sections(text);
  set_parsed(true);
  return result;
}

Map PackageControlFile::parse_sections(const TextLines& lines) {
  static const Pattern header(R"(^[ \t\n\r\f\x0b]*\[([^\]]+)\][ \t\n\r\f\x0b]*$)");
  static const std::vector<std::string> kSections = {
      "package", "productproperty", "productdependency", "windows", "product", "changelog"};
  Map& sections = sections_;
  std::string section;  // lower-cased, "" before the first header
  std::optional<std::string> current_key;
  std::string changelog;
  bool have_changelog = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t line_num = i + 1;
    std::string_view raw = lines[i];
    if (!raw.empty() && (raw[0] == ';' || raw[0] == '#')) continue;
    std::string line;
    line.reserve(raw.size());
    for (char c : raw)
      if (c != '\r') line += c;
    std::string_view body = line;
    while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (auto m = header.match(body)) {
      std::string name = unicode_lower(ascii_strip(*(*m)[1]));
      if (std::find(kSections.begin(), kSections.end(), name) == kSections.end()) {
        throw ValueError(
            fmt::format("Parse error in line {}: unknown section '{}'", line_num, name));
      }
      section = name;
      if (name == "changelog") {
        changelog.clear();
        have_changelog = true;
      } else {
        Value& list = sections[name];
        if (!list.is_list()) list = Value::list();
        list.as_list().emplace_back(Map());
      }
      continue;
    }
    if (section.empty()) {
      if (!ascii_strip(line).empty()) {
        throw ValueError(fmt::format("Parse error in line {}: not in a section", line_num));
      }
      continue;
    }
    if (section == "changelog") {
      std::string_view text = rstrip(line);
      if (!changelog.empty()) changelog += '\n';
      changelog.append(text);
      continue;
    }
    bool continuation = line.empty() || is_space(line[0]);
    size_t colon = line.find(':');
    std::optional<std::string> key;
    if (!continuation && colon != std::string::npos) key = unicode_lower(line.substr(0, colon));
    Map& record = sections.at(section).as_list().back().as_map();
    const auto& keys = section_keys(section);
    if (section == "package") {
      current_key = key;
      if (key && (*key == "version" || *key == "depends")) {
        record.set(*key,
                   coerce_key(section, *key, std::string(ascii_strip(line.substr(colon + 1)))));
      }
      continue;
    }
    Value value;
    if (key && std::find(keys.begin(), keys.end(), *key) != keys.end()) {
      current_key = key;
      value = coerce_key(section, *key, std::string(ascii_strip(line.substr(colon + 1))));
    } else {
      if (!current_key) {
        throw ValueError(
            fmt::format("Parse error in line '{}': no option / bad option defined", line_num));
      }
      value = Value(line);
    }
    Value* stored = record.get(*current_key);
    if (stored == nullptr) {
      record.set(*current_key, std::move(value));
    } else if (stored->is_string()) {
      std::string& text = stored->as_string();
      if (text.empty() || text.back() != '\n') text += '\n';
      text += std::string(lstrip(value.is_string() ? value.as_string() : value.str()));
    }
  }
  // Finish the records: list values, trailing white space.
  for (auto& [name, list] : sections) {
    for (auto& record : list.as_list()) {
      for (auto& [key, value] : record.as_map()) {
        bool is_list = (name == "package" && key == "depends") ||
                       (name == "product" && key == "productclasses") ||
                       (name == "windows" && key == "softwareids") ||
                       (name == "productproperty" && (key == "default" || key == "values"));
        if (is_list) {
          value = list_value(value, !(name == "productproperty" && key == "default"));
        } else if (value.is_string()) {
          value = Value(std::string(rstrip(value.as_string())));
        }
      }
    }
  }
  if (have_changelog) sections.set("changelog", Value(changelog));

  const Value* products = sections.get("product");
  if (products == nullptr || products->as_list().empty()) {
    throw ValueError(
        fmt::format("Error in control file '{}': 'product' section not found", filename_));
  }
  const Map& product = products->as_list().front().as_map();
  const Map* package = nullptr;
  if (const Value* p = sections.get("package"); p && !p->as_list().empty()) {
    package = &p->as_list().front().as_map();
  }

  // Package dependencies.
  if (package) {
    static const Pattern version_syntax(
        R"(^[ \t\n\r\f\x0b]*([<>]?=?)[ \t\n\r\f\x0b]*([A-Za-z0-9_\.]+-*[A-Za-z0-9_\.]*)[ \t\n\r\f\x0b]*$)");
    if (const Value* depends = package->get("depends")) {
      for (const auto& dep_value : depends->as_list()) {
        std::string dep = dep_value.str();
        size_t paren = dep.find('(');
        std::string name(ascii_strip(dep.substr(0, paren)));
        if (name.empty()) {
          throw ValueError(fmt::format("Bad package dependency '{}' in control file", dep));
        }
        PackageDependency pd;
        pd.package = name;
        if (paren != std::string::npos) {
          std::string inner = dep.substr(paren + 1);
          size_t close = inner.find(')');
          if (close != std::string::npos) inner.resize(close);
          if (!ascii_strip(inner).empty()) {
            auto m = version_syntax.match(inner);
            if (!m || (*m)[2]->empty()) {
              throw ValueError(fmt::format("Bad version string '{}' in package dependency", inner));
            }
            pd.condition = (*m)[1]->empty() ? std::string("=") : std::string(*(*m)[1]);
            pd.version = std::string(*(*m)[2]);
          }
        }
        package_dependencies_.push_back(std::move(pd));
      }
    }
  }

  // The product.
  Value type = or_null(product, "type");
  std::string class_name = type.is_string() ? type.as_string() : "";
  if (class_name != "NetbootProduct" && class_name != "LocalbootProduct") {
    throw ValueError(fmt::format("Error in control file '{}': unknown product type '{}'", filename_,
                                 type.str()));
  }
  Value product_version = or_null(product, "version");
  if (!product_version.truthy()) {
    logger().warning("No product version given! Assuming 1.0.");
    product_version = Value("1.0");
  }
  Value package_version = package ? or_null(*package, "version") : Value();
  if (!package_version.truthy()) package_version = or_null(product, "packageversion");
  if (!package_version.truthy()) {
    logger().warning("No package version given! Assuming 1.");
    package_version = Value("1");
  }
  Value software_ids = Value::list();
  if (const Value* w = sections.get("windows"); w && !w->as_list().empty()) {
    software_ids = or_null(w->as_list().front().as_map(), "softwareids");
    if (software_ids.is_null()) software_ids = Value::list();
  }
  Map args;
  args.set("id", or_null(product, "id"));
  args.set("name", or_null(product, "name"));
  args.set("productVersion", product_version);
  args.set("packageVersion", package_version);
  args.set("licenseRequired", or_null(product, "licenserequired"));
  args.set("setupScript", or_null(product, "setupscript"));
  args.set("uninstallScript", or_null(product, "uninstallscript"));
  args.set("updateScript", or_null(product, "updatescript"));
  args.set("alwaysScript", or_null(product, "alwaysscript"));
  args.set("onceScript", or_null(product, "oncescript"));
  args.set("customScript", or_null(product, "customscript"));
  args.set("priority", or_null(product, "priority"));
  args.set("description", or_null(product, "description"));
  args.set("advice", or_null(product, "advice"));
  args.set("productClassIds", or_null(product, "productclasses"));
  args.set("windowsSoftwareIds", software_ids);
  args.set("changelog", have_changelog ? Value(changelog) : Value());
  product_ = model::construct(model::get_object_type(class_name), std::move(args));
  if (class_name == "NetbootProduct") {
    if (const Value* v = record_get(product, "pxeconfigtemplate"))
      product_->set("pxeConfigTemplate", *v);
  } else if (const Value* v = record_get(product, "userloginscript")) {
    product_->set("userLoginScript", *v);
  }
  product_->set_defaults();

  if (const Value* deps = sections.get("productdependency")) {
    for (const auto& rv : deps->as_list()) {
      const Map& r = rv.as_map();
      Map a;
      a.set("productId", product_->get("id"));
      a.set("productVersion", product_->get("productVersion"));
      a.set("packageVersion", product_->get("packageVersion"));
      a.set("productAction", or_null(r, "action"));
      a.set("requiredProductId", or_null(r, "requiredproduct"));
      a.set("requiredProductVersion", or_null(r, "requiredproductversion"));
      a.set("requiredPackageVersion", or_null(r, "requiredpackageversion"));
      a.set("requiredAction", or_null(r, "requiredaction"));
      a.set("requiredInstallationStatus", or_null(r, "requiredstatus"));
      a.set("requirementType", or_null(r, "requirementtype"));
      auto dep = model::construct(model::get_object_type("ProductDependency"), std::move(a));
      dep->set_defaults();
      dependencies_.push_back(std::move(dep));
    }
  }
  if (const Value* props = sections.get("productproperty")) {
    for (const auto& rv : props->as_list()) {
      properties_.push_back(build_product_property(rv.as_map(), product_, filename_));
    }
  }
  return sections_;
}

ObjectPtr build_product_property(const Map& record, const ObjectPtr& product,
                                 const std::string& filename) {
  Value type = or_null(record, "type");
  std::string t = type.is_null() ? "" : unicode_lower(type.str());
  std::string class_name;
  if (t.empty() || t == "unicodeproductproperty" || t == "unicode") {
    class_name = "UnicodeProductProperty";
  } else if (t == "boolproductproperty" || t == "bool") {
    class_name = "BoolProductProperty";
  } else {
    throw ValueError(fmt::format("Error in control file '{}': unknown product property type '{}'",
                                 filename, type.str()));
  }
  Map a;
  a.set("productId", product->get("id"));
  a.set("productVersion", product->get("productVersion"));
  a.set("packageVersion", product->get("packageVersion"));
  Value name = or_null(record, "name");
  a.set("propertyId", name.is_null() ? Value("") : name);
  Value description = or_null(record, "description");
  a.set("description", description.is_null() ? Value("") : description);
  Value defaults = or_null(record, "default");
  a.set("defaultValues", defaults.is_null() ? Value::list() : defaults);
  auto property = model::construct(model::get_object_type(class_name), std::move(a));
  if (class_name == "UnicodeProductProperty") {
    const Value* values = record.get("values");
    if (values && !values->is_null()) {
      property->set("possibleValues", *values);
    } else {
      // Without a values line the list is empty, bypassing the setter's rules.
      property->set_raw("possibleValues", Value::list());
    }
    if (const Value* editable = record.get("editable"); editable && !editable->is_null()) {
      property->set("editable", *editable);
    } else {
      bool has_values = values && !values->is_null() && values->truthy();
      property->set("editable", Value(!has_values));
    }
    if (const Value* multi = record.get("multivalue"); multi && !multi->is_null()) {
      property->set("multiValue", *multi);
    }
  }
  property->set_defaults();
  return property;
}

ObjectPtr PackageControlFile::getProduct() {
  requiresParsing();
  return product_;
}

std::vector<ObjectPtr> PackageControlFile::getProductDependencies() {
  requiresParsing();
  return dependencies_;
}

std::vector<ObjectPtr> PackageControlFile::getProductProperties() {
  requiresParsing();
  return properties_;
}

std::vector<PackageDependency> PackageControlFile::getPackageDependencies() {
  requiresParsing();
  return package_dependencies_;
}

namespace {

// TypeError "<obj> is not a <Class>" unless `object` is an instance of it.
void check_class(const ObjectPtr& object, const char* class_name) {
  if (!object || !object->is_instance_of(class_name)) {
    throw TypeError(
        fmt::format("{} is not a {}", object ? object->repr() : std::string("None"), class_name));
  }
}

}  // namespace

void PackageControlFile::setProduct(const ObjectPtr& product) {
  check_class(product, "Product");
  product_ = product;
}

void PackageControlFile::setProductDependencies(const std::vector<ObjectPtr>& dependencies) {
  for (const auto& d : dependencies) check_class(d, "ProductDependency");
  dependencies_ = dependencies;
}

void PackageControlFile::setProductProperties(const std::vector<ObjectPtr>& properties) {
  for (const auto& p : properties) check_class(p, "ProductProperty");
  properties_ = properties;
}

void PackageControlFile::setPackageDependencies(const Value& dependencies) {
  package_dependencies_.clear();
  if (dependencies.is_null() || !dependencies.truthy()) return;
  static const std::set<std::string> kConditions = {"=", "<", "<=", ">", ">="};
  const Value items = forceList(dependencies);
  for (const auto& item : items.as_list()) {
    Value dep = forceDict(item);
    const Map& m = dep.as_map();
    const Value* package = m.get("package");
    if (!package || !package->truthy()) {
      throw ValueError(fmt::format("No package given: {}", dep.str()));
    }
    PackageDependency pd;
    pd.package = forceUnicode(*package);
    const Value* version = m.get("version");
    if (version && version->truthy()) {
      pd.version = forceUnicode(*version);
      const Value* condition = m.get("condition");
      std::string c = condition && !condition->is_null() ? forceUnicode(*condition) : "=";
      if (!kConditions.contains(c)) {
        throw ValueError(fmt::format("Bad condition string '{}' in package dependency", c));
      }
      pd.condition = c;
    }
    package_dependencies_.push_back(std::move(pd));
  }
}

void PackageControlFile::generate() {
  if (!product_) throw ValueError("Got no data to write");
  logger().info("Writing zorv package control file '{}'", filename_);
  if (toml_name()) {
    write_toml();
  } else {
    write_sections();
  }
}

namespace {

// Sets a file name for the duration of one write.
class NameScope {
 public:
  NameScope(std::string& name, std::string temporary) : name_(name), saved_(name) {
    name_ = std::move(temporary);
  }
  ~NameScope() { name_ = saved_; }

 private:
  std::string& name_;
  std::string saved_;
};

}  // namespace

void PackageControlFile::generate_old() {
  if (!product_) throw ValueError("Got no data to write");
  std::string name = toml_name() ? filename_.substr(0, filename_.size() - 5) : filename_;
  NameScope scope(filename_, name);
  write_sections();
}

void PackageControlFile::generate_toml() {
  if (!product_) throw ValueError("Got no data to write");
  std::string name = toml_name() ? filename_ : filename_ + ".toml";
  NameScope scope(filename_, name);
  write_toml();
}

void PackageControlFile::write_sections() {
  const ModelObject& p = *product_;
  auto text = [&](const ModelObject& o, std::string_view key) {
    const Value& v = o.get(key);
    return v.is_null() ? std::string() : v.str();
  };
  auto flag = [](const Value& v) {
    return v.truthy() ? std::string("True") : std::string("False");
  };
  // Further lines of a multi-line text carry one leading blank, so that they
  // read back as continuation lines and never as keys.
  auto multi_line = [&](std::vector<std::string>& lines, const std::string& key,
                        const std::string& value) {
    auto parts = internal::split(value, '\n');
    lines.push_back(key + ": " + (parts.empty() ? std::string() : parts[0]));
    for (size_t i = 1; i < parts.size(); ++i) lines.push_back(" " + parts[i]);
  };
  std::vector<std::string> lines;
  lines.push_back("[Package]");
  lines.push_back("version: " + text(p, "packageVersion"));
  std::vector<std::string> deps;
  for (const auto& d : package_dependencies_) {
    std::string s = d.package;
    if (d.version) s += " (" + d.condition.value_or("=") + " " + *d.version + ")";
    deps.push_back(s);
  }
  lines.push_back("depends: " + fmt::format("{}", fmt::join(deps, ", ")));
  lines.emplace_back();
  lines.push_back("[Product]");
  const std::string& cls = p.class_name();
  std::string type = cls == "LocalbootProduct" ? "localboot"
                     : cls == "NetbootProduct" ? "netboot"
                                               : "";
  if (type.empty()) throw ValueError(fmt::format("Unhandled product type '{}'", cls));
  lines.push_back("type: " + type);
  lines.push_back("id: " + text(p, "id"));
  lines.push_back("name: " + text(p, "name"));
  multi_line(lines, "description", text(p, "description"));
  multi_line(lines, "advice", text(p, "advice"));
  lines.push_back("version: " + text(p, "productVersion"));
  lines.push_back("priority: " +
                  (p.get("priority").is_null() ? std::string("0") : p.get("priority").str()));
  lines.push_back("licenseRequired: " + flag(p.get("licenseRequired")));
  if (const Value& classes = p.get("productClassIds");
      classes.is_list() && !classes.as_list().empty()) {
    std::vector<std::string> ids;
    for (const auto& c : classes.as_list()) ids.push_back(c.str());
    lines.push_back("productClasses: " + fmt::format("{}", fmt::join(ids, ", ")));
  }
  for (const char* script : {"setupScript", "uninstallScript", "updateScript", "alwaysScript",
                             "onceScript", "customScript"}) {
    lines.push_back(std::string(script) + ": " + text(p, script));
  }
  if (type == "localboot") lines.push_back("userLoginScript: " + text(p, "userLoginScript"));
  if (type == "netboot") lines.push_back("pxeConfigTemplate: " + text(p, "pxeConfigTemplate"));
  lines.emplace_back();
  if (const Value& ids = p.get("windowsSoftwareIds"); ids.is_list() && !ids.as_list().empty()) {
    std::vector<std::string> texts;
    for (const auto& c : ids.as_list()) texts.push_back(c.str());
    lines.push_back("[Windows]");
    lines.push_back("softwareIds: " + fmt::format("{}", fmt::join(texts, ", ")));
    lines.emplace_back();
  }
  for (const auto& d : dependencies_) {
    lines.push_back("[ProductDependency]");
    lines.push_back("action: " + text(*d, "productAction"));
    const std::pair<const char*, const char*> optional[] = {
        {"requiredProduct", "requiredProductId"},
        {"requiredProductVersion", "requiredProductVersion"},
        {"requiredPackageVersion", "requiredPackageVersion"},
        {"requiredAction", "requiredAction"},
        {"requiredStatus", "requiredInstallationStatus"},
        {"requirementType", "requirementType"}};
    for (const auto& [key, attribute] : optional) {
      if (d->get(attribute).truthy())
        lines.push_back(std::string(key) + ": " + d->get(attribute).str());
    }
    lines.emplace_back();
  }
  for (const auto& prop : properties_) {
    bool is_bool = prop->is_instance_of("BoolProductProperty");
    lines.push_back("[ProductProperty]");
    lines.push_back(std::string("type: ") + (is_bool ? "bool" : "unicode"));
    lines.push_back("name: " + text(*prop, "propertyId"));
    if (!is_bool) {
      lines.push_back("multivalue: " + flag(prop->get("multiValue")));
      lines.push_back("editable: " + flag(prop->get("editable")));
    }
    if (std::string d = text(*prop, "description"); !d.empty()) multi_line(lines, "description", d);
    const Value& defaults = prop->get("defaultValues");
    if (!is_bool) {
      const Value& values = prop->get("possibleValues");
      lines.push_back("values: " + coding::json_encode(values.is_null() ? Value::list() : values));
      lines.push_back("default: " +
                      coding::json_encode(defaults.is_null() ? Value::list() : defaults));
    } else if (defaults.is_list() && !defaults.as_list().empty()) {
      // A bool property without defaults writes no default line.
      lines.push_back("default: " + flag(defaults.as_list().front()));
    }
    lines.emplace_back();
  }
  if (const Value& log = p.get("changelog"); log.truthy()) {
    lines.push_back("[Changelog]");
    for (const auto& l : internal::split(log.str(), '\n')) lines.push_back(l);
  }
  write_file_lines(lines);
}

}  // namespace zorv::formats
