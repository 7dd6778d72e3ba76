// Products, product properties and product dependencies.
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {
namespace {

using namespace coerce;

constexpr std::initializer_list<const char*> kProductOwn = {
    "name",         "licenseRequired", "setupScript",  "uninstallScript", "updateScript",
    "alwaysScript", "onceScript",      "customScript", "userLoginScript", "priority",
    "description",  "advice",          "changelog",    "productClassIds", "windowsSoftwareIds"};

Value sorted_text_list(const Value& v) {
  return Value(sorted_values(forceStringList(v).as_list()));
}

void construct_product(ModelObject& o, Args& a) {
  init_null(o, kProductOwn);
  set_always(o, a, {"id", "productVersion", "packageVersion"});
  set_given(o, a, kProductOwn);
}

void defaults_product(ModelObject& o) {
  default_setter(o, "name", "");
  default_setter(o, "licenseRequired", false);
  for (const char* script : {"setupScript", "uninstallScript", "updateScript", "alwaysScript",
                             "onceScript", "customScript", "userLoginScript"})
    default_setter(o, script, "");
  default_setter(o, "priority", 0);
  default_setter(o, "description", "");
  default_setter(o, "advice", "");
  default_setter(o, "changelog", "");
  default_setter(o, "productClassIds", Value::list());
  default_setter(o, "windowsSoftwareIds", Value::list());
}

constexpr std::initializer_list<const char*> kPropertyIds = {"productId", "productVersion",
                                                             "packageVersion", "propertyId"};
constexpr std::initializer_list<const char*> kPropertyOwn = {
    "description", "possibleValues", "defaultValues", "editable", "multiValue"};

void construct_property(ModelObject& o, Args& a) {
  init_null(o, kPropertyOwn);
  set_always(o, a, kPropertyIds);
  set_given(o, a, kPropertyOwn);
}

void defaults_property(ModelObject& o) {
  default_setter(o, "description", "");
  default_setter(o, "possibleValues", Value::list());
  default_setter(o, "defaultValues", Value::list());
  default_setter(o, "editable", true);
  default_setter(o, "multiValue", false);
}

std::vector<std::string> property_id_pieces(const ModelObject& o) {
  std::vector<std::string> pieces;
  for (const char* n : kPropertyIds) pieces.push_back(quoted_piece(o, n));
  return pieces;
}

std::string text_property(const ModelObject& o) {
  std::vector<std::string> pieces = property_id_pieces(o);
  for (const char* n : {"description", "defaultValues", "possibleValues"})
    if (!is_empty_value(o.get(n))) pieces.push_back(quoted_piece(o, n));
  for (const char* n : {"editable", "multiValue"})
    if (!o.get(n).is_null()) pieces.push_back(quoted_piece(o, n));
  return text_form_of(o, pieces);
}

void set_bool_property_defaults(ModelObject& o, const Value& v) {
  Value list = forceBoolList(v);
  if (list.as_list().size() > 1)
    throw BackendBadValueError("Bool config cannot have multiple default values: " + list.repr());
  set_default_values(o, list);
}

}  // namespace

void define_product_classes(Registry& r) {
  ClassInfo& product = r.add("Product", "Entity");
  product.params = params({"id", "productVersion", "packageVersion"}, kProductOwn);
  foreign_ids(product, {"productId"});
  product.backend_method_prefix = "product";
  product.setters = {coerced("id", forceProductId), coerced("productVersion", forceProductVersion),
                     coerced("packageVersion", forcePackageVersion), coerced("name", forceString),
                     coerced("licenseRequired", forceBool)};
  for (const char* script : {"setupScript", "uninstallScript", "updateScript", "alwaysScript",
                             "onceScript", "customScript", "userLoginScript"})
    product.setters.push_back(coerced(script, forceFilename));
  for (const char* text : {"description", "advice", "changelog"})
    product.setters.push_back(coerced(text, forceString));
  product.setters.push_back(coerced("priority", forceProductPriority));
  product.setters.push_back(coerced("productClassIds", sorted_text_list));
  product.setters.push_back(coerced("windowsSoftwareIds", sorted_text_list));
  product.construct = construct_product;
  product.set_defaults = defaults_product;
  product.text_form = [](const ModelObject& o) {
    return text_form_of(o, {quoted_piece(o, "id"), quoted_piece(o, "name"),
                            quoted_piece(o, "productVersion"), quoted_piece(o, "packageVersion")});
  };

  r.add("LocalbootProduct", "Product").params = product.params;
  r.at("LocalbootProduct").construct = construct_product;

  ClassInfo& netboot = r.add("NetbootProduct", "Product");
  for (const Param& p : product.params)
    if (p.name != "userLoginScript") netboot.params.push_back(p);
  netboot.params.push_back(Param{"pxeConfigTemplate", false, Value("")});
  netboot.setters = {Setter{"pxeConfigTemplate", nullptr, [](ModelObject& o, const Value& v) {
                              o.set_raw("pxeConfigTemplate", Value());
                              if (v.truthy()) o.set_raw("pxeConfigTemplate", v);
                            }}};
  netboot.construct = [](ModelObject& o, Args& a) {
    Args base = a;
    base.set("userLoginScript", Value());
    construct_product(o, base);
    init_null(o, {"pxeConfigTemplate"});
    o.set("pxeConfigTemplate", a.at("pxeConfigTemplate"));
  };

  ClassInfo& property = r.add("ProductProperty", "Entity");
  property.params = params(kPropertyIds, kPropertyOwn);
  property.backend_method_prefix = "productProperty";
  property.setters = {coerced("productId", forceProductId),
                      coerced("productVersion", forceProductVersion),
                      coerced("packageVersion", forcePackageVersion),
                      coerced("propertyId", forceProductPropertyId),
                      coerced("description", forceString),
                      Setter{"possibleValues", nullptr, set_possible_values},
                      Setter{"defaultValues", nullptr, set_default_values},
                      coerced("editable", forceBool),
                      Setter{"multiValue", nullptr, set_multi_value}};
  property.construct = construct_property;
  property.set_defaults = defaults_property;
  property.text_form = text_property;

  ClassInfo& unicode = r.add("UnicodeProductProperty", "ProductProperty");
  unicode.params = property.params;
  unicode.setters = {
      Setter{"possibleValues", nullptr,
             [](ModelObject& o, const Value& v) { set_possible_values(o, forceStringList(v)); }},
      Setter{"defaultValues", nullptr,
             [](ModelObject& o, const Value& v) { set_default_values(o, forceStringList(v)); }}};
  unicode.construct = construct_property;

  ClassInfo& boolean = r.add("BoolProductProperty", "ProductProperty");
  boolean.params = params(kPropertyIds, {"description", "defaultValues"});
  boolean.setters = {Setter{"possibleValues", nullptr,
                            [](ModelObject& o, const Value&) {
                              set_possible_values(o, Value::list({true, false}));
                            }},
                     Setter{"defaultValues", nullptr, set_bool_property_defaults},
                     Setter{"editable", nullptr,
                            [](ModelObject& o, const Value&) { o.set_raw("editable", false); }}};
  boolean.construct = [](ModelObject& o, Args& a) {
    Args base = boolean_value_args(a);
    construct_property(o, base);
  };
  boolean.set_defaults = [](ModelObject& o) {
    default_direct(o, "defaultValues", Value::list({false}));
    defaults_property(o);
  };
  boolean.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces = property_id_pieces(o);
    for (const char* n : {"description", "defaultValues"})
      if (!is_empty_value(o.get(n))) pieces.push_back(quoted_piece(o, n));
    return text_form_of(o, pieces);
  };

  ClassInfo& dependency = r.add("ProductDependency", "Relationship");
  dependency.params = params(
      {"productId", "productVersion", "packageVersion", "productAction", "requiredProductId"},
      {"requiredProductVersion", "requiredPackageVersion", "requiredAction",
       "requiredInstallationStatus", "requirementType"});
  dependency.backend_method_prefix = "productDependency";
  dependency.setters = {coerced("productId", forceProductId),
                        coerced("productVersion", forceProductVersion),
                        coerced("packageVersion", forcePackageVersion),
                        coerced("productAction", forceActionRequest),
                        coerced("requiredProductId", forceProductId),
                        coerced("requiredProductVersion", forceProductVersion),
                        coerced("requiredPackageVersion", forcePackageVersion),
                        coerced("requiredAction", forceActionRequest),
                        coerced("requiredInstallationStatus", forceInstallationStatus),
                        coerced("requirementType", forceRequirementType)};
  dependency.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"requiredProductVersion", "requiredPackageVersion", "requiredAction",
                  "requiredInstallationStatus", "requirementType"});
    set_always(
        o, a,
        {"productId", "productVersion", "packageVersion", "productAction", "requiredProductId"});
    set_given(o, a,
              {"requiredProductVersion", "requiredPackageVersion", "requiredAction",
               "requiredInstallationStatus", "requirementType"});
  };
  dependency.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces;
    for (const char* n :
         {"productId", "productVersion", "packageVersion", "productAction", "requiredProductId"})
      pieces.push_back(quoted_piece(o, n));
    return text_form_of(o, pieces);
  };
}

}  // namespace zorv::model::internal
