// Software-licence management objects.
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {
namespace {

using namespace coerce;

Value false_gives_empty(const Value& v, Coercion coerce) {
  return v.truthy() ? coerce(v) : Value("");
}
Value audit_version(const Value& v) { return false_gives_empty(v, forceStringLower); }
Value audit_language(const Value& v) { return false_gives_empty(v, forceLanguageCode); }
Value audit_architecture(const Value& v) { return false_gives_empty(v, forceArchitecture); }

std::string text_license(const ModelObject& o) {
  std::vector<std::string> pieces{quoted_piece(o, "id"), quoted_piece(o, "licenseContractId")};
  const Value& max = o.get("maxInstallations");
  if (!max.is_null() && !(max.is_number() && max.as_double() == 0))
    pieces.push_back(plain_piece(o, "maxInstallations"));
  for (const char* n : {"boundToHost", "expirationDate"})
    if (!is_empty_value(o.get(n))) pieces.push_back(plain_piece(o, n));
  return text_form_of(o, pieces);
}

void construct_license(ModelObject& o, Args& a) {
  init_null(o, {"maxInstallations", "boundToHost", "expirationDate"});
  set_always(o, a, {"id", "licenseContractId"});
  set_given(o, a, {"maxInstallations", "boundToHost", "expirationDate"});
}

}  // namespace

// The audit-software identity setters are shared with the inventory classes.
Setter audit_software_setter(const char* name) {
  std::string n = name;
  if (n == "version" || n == "subVersion") return coerced(name, audit_version);
  if (n == "language") return coerced(name, audit_language);
  return coerced(name, audit_architecture);
}

void define_license_classes(Registry& r) {
  ClassInfo& contract = r.add("LicenseContract", "Entity");
  contract.params = params({"id"}, {"description", "notes", "partner", "conclusionDate",
                                    "notificationDate", "expirationDate"});
  foreign_ids(contract, {"licenseContractId"});
  contract.backend_method_prefix = "licenseContract";
  contract.setters = {coerced("id", forceLicenseContractId),
                      coerced("description", forceString),
                      coerced("notes", forceString),
                      coerced("partner", forceString),
                      coerced("conclusionDate", forceZorvTimestamp),
                      coerced("notificationDate", forceZorvTimestamp),
                      coerced("expirationDate", forceZorvTimestamp)};
  contract.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"description", "notes", "partner", "conclusionDate", "notificationDate",
                  "expirationDate"});
    set_always(o, a, {"id"});
    set_given(o, a,
              {"description", "notes", "partner", "conclusionDate", "notificationDate",
               "expirationDate"});
  };
  contract.set_defaults = [](ModelObject& o) {
    default_setter(o, "description", "");
    default_setter(o, "notes", "");
    default_setter(o, "partner", "");
    default_setter(o, "conclusionDate", timestamp());
    default_setter(o, "notificationDate", "0000-00-00 00:00:00");
    default_setter(o, "expirationDate", "0000-00-00 00:00:00");
  };
  contract.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces{quoted_piece(o, "id")};
    for (const char* n : {"description", "partner"})
      if (!is_empty_value(o.get(n))) pieces.push_back(quoted_piece(o, n));
    for (const char* n : {"conclusionDate", "notificationDate", "expirationDate"})
      if (!is_empty_value(o.get(n))) pieces.push_back(plain_piece(o, n));
    return text_form_of(o, pieces);
  };

  ClassInfo& license = r.add("SoftwareLicense", "Entity");
  license.params =
      params({"id", "licenseContractId"}, {"maxInstallations", "boundToHost", "expirationDate"});
  foreign_ids(license, {"softwareLicenseId"});
  license.backend_method_prefix = "softwareLicense";
  license.setters = {
      coerced("id", forceSoftwareLicenseId), coerced("licenseContractId", forceLicenseContractId),
      coerced("maxInstallations", forceUnsignedInt), coerced("boundToHost", forceHostId),
      coerced("expirationDate", forceZorvTimestamp)};
  license.construct = construct_license;
  license.set_defaults = [](ModelObject& o) {
    default_setter(o, "maxInstallations", 1);
    default_setter(o, "expirationDate", "0000-00-00 00:00:00");
  };
  license.text_form = text_license;
  for (const char* kind : {"RetailSoftwareLicense", "OEMSoftwareLicense", "VolumeSoftwareLicense",
                           "ConcurrentSoftwareLicense"}) {
    ClassInfo& c = r.add(kind, "SoftwareLicense");
    c.params = license.params;
    c.construct = construct_license;
  }
  ClassInfo& oem = r.at("OEMSoftwareLicense");
  oem.setters = {Setter{"maxInstallations", nullptr, [](ModelObject& o, const Value& v) {
                          Value n = forceUnsignedInt(v);
                          if (n.as_int() > 1)
                            throw BackendBadValueError(
                                "OEM software license max installations can only be set to 1");
                          o.set_raw("maxInstallations", n);
                        }}};
  oem.construct = [](ModelObject& o, Args& a) {
    Args base = a;
    base.set("maxInstallations", 1);
    construct_license(o, base);
  };

  ClassInfo& pool = r.add("LicensePool", "Entity");
  pool.params = params({"id"}, {"description", "productIds"});
  foreign_ids(pool, {"licensePoolId"});
  pool.backend_method_prefix = "licensePool";
  pool.setters = {coerced("id", forceLicensePoolId), coerced("description", forceString),
                  coerced("productIds", [](const Value& v) {
                    return Value(sorted_values(forceProductIdList(v).as_list()));
                  })};
  pool.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"description", "productIds"});
    set_always(o, a, {"id"});
    set_given(o, a, {"description", "productIds"});
  };
  pool.set_defaults = [](ModelObject& o) {
    default_setter(o, "description", "");
    default_setter(o, "productIds", Value::list());
  };
  pool.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces{quoted_piece(o, "id")};
    if (!is_empty_value(o.get("description"))) pieces.push_back(quoted_piece(o, "description"));
    if (!is_empty_value(o.get("productIds"))) pieces.push_back(plain_piece(o, "productIds"));
    return text_form_of(o, pieces);
  };

  ClassInfo& software_pool = r.add("AuditSoftwareToLicensePool", "Relationship");
  software_pool.params =
      params({"name", "version", "subVersion", "language", "architecture", "licensePoolId"}, {});
  software_pool.backend_method_prefix = "auditSoftwareToLicensePool";
  software_pool.setters = {
      coerced("name", forceString),          audit_software_setter("version"),
      audit_software_setter("subVersion"),   audit_software_setter("language"),
      audit_software_setter("architecture"), coerced("licensePoolId", forceLicensePoolId)};
  software_pool.construct = [](ModelObject& o, Args& a) {
    set_always(o, a,
               {"name", "version", "subVersion", "language", "architecture", "licensePoolId"});
  };
  software_pool.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces{plain_piece(o, "name")};
    for (const char* n : {"version", "subVersion", "language", "architecture", "licensePoolId"})
      if (!is_empty_value(o.get(n))) pieces.push_back(quoted_piece(o, n));
    return text_form_of(o, pieces);
  };

  ClassInfo& license_pool = r.add("SoftwareLicenseToLicensePool", "Relationship");
  license_pool.params = params({"softwareLicenseId", "licensePoolId"}, {"licenseKey"});
  license_pool.backend_method_prefix = "softwareLicenseToLicensePool";
  license_pool.setters = {coerced("softwareLicenseId", forceSoftwareLicenseId),
                          coerced("licensePoolId", forceLicensePoolId),
                          coerced("licenseKey", forceString)};
  license_pool.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"licenseKey"});
    set_always(o, a, {"softwareLicenseId", "licensePoolId"});
    set_given(o, a, {"licenseKey"});
  };
  license_pool.set_defaults = [](ModelObject& o) { default_setter(o, "licenseKey", ""); };

  ClassInfo& on_client = r.add("LicenseOnClient", "Relationship");
  on_client.params =
      params({"softwareLicenseId", "licensePoolId", "clientId"}, {"licenseKey", "notes"});
  on_client.backend_method_prefix = "licenseOnClient";
  on_client.setters = {coerced("softwareLicenseId", forceSoftwareLicenseId),
                       coerced("licensePoolId", forceLicensePoolId),
                       coerced("clientId", forceHostId), coerced("licenseKey", forceString),
                       coerced("notes", forceString)};
  on_client.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"licenseKey", "notes"});
    set_always(o, a, {"softwareLicenseId", "licensePoolId", "clientId"});
    set_given(o, a, {"licenseKey", "notes"});
  };
  on_client.set_defaults = [](ModelObject& o) {
    default_setter(o, "licenseKey", "");
    default_setter(o, "notes", "");
  };
}

}  // namespace zorv::model::internal
