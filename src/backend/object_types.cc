#include "backend/object_types.h"

#include "foundation/model/class_info.h"

namespace zorv::backend {

namespace {

using Names = std::vector<std::string>;

const Names kAuditSoftware = {"name", "version", "subVersion", "language", "architecture"};

Names with(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<ObjectType> build() {
  const Names depot_params = {
      "zorvHostKey",        "depotLocalUrl",       "depotRemoteUrl",  "depotWebdavUrl",
      "repositoryLocalUrl", "repositoryRemoteUrl", "description",     "notes",
      "hardwareAddress",    "ipAddress",           "inventoryNumber", "networkAddress",
      "maxBandwidth",       "isMasterDepot",       "masterDepotId",   "workbenchLocalUrl",
      "workbenchRemoteUrl"};
  const Names config_params = {"description", "possibleValues", "defaultValues", "editable",
                               "multiValue"};
  const Names product_params = {
      "name",         "licenseRequired", "setupScript",       "uninstallScript", "updateScript",
      "alwaysScript", "onceScript",      "priority",          "description",     "advice",
      "changelog",    "productClassIds", "windowsSoftwareIds"};
  const Names property_key = {"productId", "productVersion", "packageVersion", "propertyId"};
  const Names dependency_key = {"productId", "productVersion", "packageVersion", "productAction",
                                "requiredProductId"};
  const Names license_params = {"maxInstallations", "boundToHost", "expirationDate"};
  const Names group_params = {"description", "notes", "parentGroupId"};

  std::vector<ObjectType> t;
  auto row = [&t](ObjectType r) { t.push_back(std::move(r)); };
  using R = ReturnKind;

  row({"host",
       "Host",
       {"id"},
       {"id"},
       R::OneQueryById,
       {},
       {{"host_createZorvClient",
         "ZorvClient",
         {"id"},
         {"zorvHostKey", "description", "notes", "hardwareAddress", "ipAddress", "inventoryNumber",
          "oneTimePassword", "created", "lastSeen"}},
        {"host_createZorvDepotserver", "ZorvDepotserver", {"id"}, depot_params},
        {"host_createZorvConfigserver", "ZorvConfigserver", {"id"}, depot_params}},
       {{"id"}},
       {}});
  row({"config",
       "Config",
       {"id"},
       {"id"},
       R::OneQueryById,
       {},
       {{"config_create", "Config", {"id"}, config_params},
        {"config_createUnicode", "UnicodeConfig", {"id"}, config_params},
        {"config_createBool", "BoolConfig", {"id"}, {"description", "defaultValues"}}},
       {{"id"}},
       {}});
  row({"configState",
       "ConfigState",
       {"configId", "objectId"},
       {"configId", "objectId"},
       R::PerObject,
       {"configId", "objectId"},
       {{"configState_create", "ConfigState", {"configId", "objectId"}, {"values"}}},
       {{"configId", "objectId"}},
       {}});
  row({"product",
       "Product",
       {"id"},
       {"id", "productVersion", "packageVersion"},
       R::PerObject,
       {"id", "productVersion", "packageVersion"},
       {{"product_createLocalboot",
         "LocalbootProduct",
         {"id", "productVersion", "packageVersion"},
         product_params},
        {"product_createNetboot",
         "NetbootProduct",
         {"id", "productVersion", "packageVersion"},
         with(product_params, {"pxeConfigTemplate"})}},
       {{"productId", "productVersion", "packageVersion"}},
       {}});
  row({"productProperty",
       "ProductProperty",
       property_key,
       property_key,
       R::PerObject,
       property_key,
       {{"productProperty_create", "ProductProperty", property_key, config_params},
        {"productProperty_createUnicode", "UnicodeProductProperty", property_key, config_params},
        {"productProperty_createBool",
         "BoolProductProperty",
         property_key,
         {"description", "defaultValues"}}},
       {property_key},
       {}});
  row({"productDependency",
       "ProductDependency",
       dependency_key,
       dependency_key,
       R::PerObject,
       dependency_key,
       {{"productDependency_create",
         "ProductDependency",
         dependency_key,
         {"requiredProductVersion", "requiredPackageVersion", "requiredAction",
          "requiredInstallationStatus", "requirementType"}}},
       {dependency_key},
       {}});
  row({"productOnDepot",
       "ProductOnDepot",
       {"productId", "productType", "depotId"},
       {"productId", "productType", "productVersion", "packageVersion", "depotId"},
       R::PerObject,
       {"productId", "depotId"},
       {{"productOnDepot_create",
         "ProductOnDepot",
         {"productId", "productType", "productVersion", "packageVersion", "depotId"},
         {"locked"}}},
       {{"productId", "depotId"}, {"productVersion", "packageVersion"}},
       {"productId", "depotId"}});
  row({"productOnClient",
       "ProductOnClient",
       {"productId", "productType", "clientId"},
       {"productId", "productType", "clientId"},
       R::PerObject,
       {"productId", "clientId"},
       {{"productOnClient_create",
         "ProductOnClient",
         {"productId", "productType", "clientId"},
         {"installationStatus", "actionRequest", "lastAction", "actionProgress", "actionResult",
          "productVersion", "packageVersion", "modificationTime"}}},
       {{"productId", "clientId"}},
       {"productId", "clientId"}});
  row({"productPropertyState",
       "ProductPropertyState",
       {"productId", "propertyId", "objectId"},
       {"productId", "objectId", "propertyId"},
       R::PerObject,
       {"productId", "objectId", "propertyId"},
       {{"productPropertyState_create",
         "ProductPropertyState",
         {"productId", "propertyId", "objectId"},
         {"values"}}},
       {{"productId", "propertyId", "objectId"}},
       {}});
  row({"group",
       "Group",
       {"id"},
       {"id"},
       R::OneQueryById,
       {},
       {{"group_createHostGroup", "HostGroup", {"id"}, group_params},
        {"group_createProductGroup", "ProductGroup", {"id"}, group_params}},
       {{"id"}},
       {}});
  row({"objectToGroup",
       "ObjectToGroup",
       {"groupType", "groupId", "objectId"},
       {"groupType", "groupId", "objectId"},
       R::PerObject,
       {"groupType", "groupId", "objectId"},
       {{"objectToGroup_create", "ObjectToGroup", {"groupType", "groupId", "objectId"}, {}}},
       {{"groupType", "groupId", "objectId"}, {}, false, true},
       {}});
  row({"licenseContract",
       "LicenseContract",
       {"id"},
       {"id"},
       R::OneQueryById,
       {},
       {{"licenseContract_create",
         "LicenseContract",
         {"id"},
         {"description", "notes", "partner", "conclusionDate", "notificationDate",
          "expirationDate"}}},
       {{"id"}},
       {}});
  row({"softwareLicense",
       "SoftwareLicense",
       {"id", "licenseContractId"},
       {"id"},
       R::OneQueryById,
       {},
       {{"softwareLicense_createRetail",
         "RetailSoftwareLicense",
         {"id", "licenseContractId"},
         license_params},
        {"softwareLicense_createOEM",
         "OEMSoftwareLicense",
         {"id", "licenseContractId"},
         license_params},
        {"softwareLicense_createVolume",
         "VolumeSoftwareLicense",
         {"id", "licenseContractId"},
         license_params},
        {"softwareLicense_createConcurrent",
         "ConcurrentSoftwareLicense",
         {"id", "licenseContractId"},
         license_params}},
       {{"id"}},
       {}});
  row({"licensePool",
       "LicensePool",
       {"id"},
       {"id"},
       R::OneQueryById,
       {},
       {{"licensePool_create", "LicensePool", {"id"}, {"description", "productIds"}}},
       {{"id"}},
       {}});
  row({"softwareLicenseToLicensePool",
       "SoftwareLicenseToLicensePool",
       {"softwareLicenseId", "licensePoolId"},
       {"softwareLicenseId", "licensePoolId"},
       R::PerObject,
       {"softwareLicenseId", "licensePoolId"},
       {{"softwareLicenseToLicensePool_create",
         "SoftwareLicenseToLicensePool",
         {"softwareLicenseId", "licensePoolId"},
         {"licenseKey"}}},
       {{"softwareLicenseId", "licensePoolId"}, {}, false, true},
       {}});
  row({"licenseOnClient",
       "LicenseOnClient",
       {"softwareLicenseId", "licensePoolId", "clientId"},
       {"softwareLicenseId", "licensePoolId", "clientId"},
       R::PerObject,
       {"softwareLicenseId", "licensePoolId", "clientId"},
       {{"licenseOnClient_create",
         "LicenseOnClient",
         {"softwareLicenseId", "licensePoolId", "clientId"},
         {"licenseKey", "notes"}}},
       {{"softwareLicenseId", "licensePoolId", "clientId"}},
       {}});
  row({"auditSoftware",
       "AuditSoftware",
       kAuditSoftware,
       kAuditSoftware,
       R::PerObject,
       kAuditSoftware,
       {{"auditSoftware_create",
         "AuditSoftware",
         kAuditSoftware,
         {"windowsSoftwareId", "windowsDisplayName", "windowsDisplayVersion", "installSize"}}},
       {kAuditSoftware},
       {}});
  row({"auditSoftwareToLicensePool",
       "AuditSoftwareToLicensePool",
       with(kAuditSoftware, {"licensePoolId"}),
       kAuditSoftware,
       R::PerObject,
       kAuditSoftware,
       {{"auditSoftwareToLicensePool_create",
         "AuditSoftwareToLicensePool",
         with(kAuditSoftware, {"licensePoolId"}),
         {}}},
       {with(kAuditSoftware, {"licensePoolId"})},
       {}});
  row({"auditSoftwareOnClient",
       "AuditSoftwareOnClient",
       with(kAuditSoftware, {"clientId"}),
       with(kAuditSoftware, {"clientId"}),
       R::PerObject,
       with(kAuditSoftware, {"clientId"}),
       {{"auditSoftwareOnClient_create",
         "AuditSoftwareOnClient",
         with(kAuditSoftware, {"clientId"}),
         {"uninstallString", "binaryName", "firstseen", "lastseen", "state", "usageFrequency",
          "lastUsed", "licenseKey"}}},
       {with(kAuditSoftware, {"clientId"})},
       {}});
  row({"auditHardware",
       "AuditHardware",
       {},
       {},
       R::Never,
       {},
       {{"auditHardware_create", "AuditHardware", {"hardwareClass"}, {}, true}},
       {{"hardwareClass"}, {}, true},
       {}});
  row({"auditHardwareOnHost",
       "AuditHardwareOnHost",
       {},
       {},
       R::Never,
       {},
       {{"auditHardwareOnHost_create",
         "AuditHardwareOnHost",
         {"hostId", "hardwareClass"},
         {"firstseen", "lastseen", "state"},
         true}},
       {{"hostId", "hardwareClass"}, {"firstseen", "lastseen", "state"}, true},
       {}});
  const std::pair<const char*, const char*> owners[] = {{"host", "id"},
                                                        {"configState", "objectId"},
                                                        {"productOnDepot", "depotId"},
                                                        {"productOnClient", "clientId"},
                                                        {"productPropertyState", "objectId"},
                                                        {"objectToGroup", "objectId"},
                                                        {"licenseOnClient", "clientId"},
                                                        {"auditSoftwareOnClient", "clientId"},
                                                        {"auditHardwareOnHost", "hostId"}};
  for (const auto& [prefix, attribute] : owners)
    for (ObjectType& type : t)
      if (type.prefix == prefix) type.host_attribute = attribute;
  return t;
}

}  // namespace

const model::ClassInfo& ObjectType::cls() const { return model::get_object_type(class_name); }

const std::vector<ObjectType>& object_types() {
  static const std::vector<ObjectType> types = build();
  return types;
}

const ObjectType* find_object_type(std::string_view prefix) {
  for (const auto& t : object_types())
    if (t.prefix == prefix) return &t;
  return nullptr;
}

}  // namespace zorv::backend
