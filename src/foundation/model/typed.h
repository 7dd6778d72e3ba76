// Typed views of model objects for C++ callers. A view holds the shared object
// and no data of its own, so changes made through it are the object's changes
// (and a script holding the same object sees them). Same threading as the
// object: not safe for concurrent modification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/model/model_object.h"

namespace zorv::model {

// An attribute as text, integer or boolean; nullopt when null or missing.
// Throws TypeError when the stored value has another kind (raw writes store
// anything).
std::optional<std::string> text_attribute(const ModelObject& o, std::string_view name);
std::optional<int64_t> int_attribute(const ModelObject& o, std::string_view name);
std::optional<bool> bool_attribute(const ModelObject& o, std::string_view name);

// A view that checks the object's class once (TypeError "<obj> is not a
// <Class>" otherwise).
class TypedObject {
 public:
  TypedObject(ObjectPtr object, std::string_view class_name);
  const ObjectPtr& object() const { return object_; }
  ModelObject& operator*() const { return *object_; }
  ModelObject* operator->() const { return object_.get(); }

 protected:
  std::optional<std::string> text(std::string_view name) const {
    return text_attribute(*object_, name);
  }
  ObjectPtr object_;
};

class ProductOnClient : public TypedObject {
 public:
  explicit ProductOnClient(ObjectPtr object) : TypedObject(std::move(object), "ProductOnClient") {}
  std::string productId() const { return text("productId").value_or(""); }
  std::string productType() const { return text("productType").value_or(""); }
  std::string clientId() const { return text("clientId").value_or(""); }
  std::optional<std::string> installationStatus() const { return text("installationStatus"); }
  std::optional<std::string> actionRequest() const { return text("actionRequest"); }
  std::optional<std::string> lastAction() const { return text("lastAction"); }
  std::optional<std::string> actionProgress() const { return text("actionProgress"); }
  std::optional<std::string> actionResult() const { return text("actionResult"); }
  std::optional<std::string> productVersion() const { return text("productVersion"); }
  std::optional<std::string> packageVersion() const { return text("packageVersion"); }
  std::optional<int64_t> actionSequence() const {
    return int_attribute(*object_, "actionSequence");
  }
  // Setters pass the class's coercion.
  void setInstallationStatus(const Value& v) { object_->set("installationStatus", v); }
  void setActionRequest(const Value& v) { object_->set("actionRequest", v); }
  void setLastAction(const Value& v) { object_->set("lastAction", v); }
  void setActionProgress(const Value& v) { object_->set("actionProgress", v); }
  void setActionResult(const Value& v) { object_->set("actionResult", v); }
};

class ZorvClient : public TypedObject {
 public:
  explicit ZorvClient(ObjectPtr object) : TypedObject(std::move(object), "ZorvClient") {}
  std::string id() const { return text("id").value_or(""); }
  std::optional<std::string> zorvHostKey() const { return text("zorvHostKey"); }
  std::optional<std::string> hardwareAddress() const { return text("hardwareAddress"); }
  std::optional<std::string> ipAddress() const { return text("ipAddress"); }
};

class ZorvDepotserver : public TypedObject {
 public:
  explicit ZorvDepotserver(ObjectPtr object) : TypedObject(std::move(object), "ZorvDepotserver") {}
  std::string id() const { return text("id").value_or(""); }
  std::optional<std::string> depotRemoteUrl() const { return text("depotRemoteUrl"); }
  std::optional<std::string> depotWebdavUrl() const { return text("depotWebdavUrl"); }
  std::optional<std::string> repositoryRemoteUrl() const { return text("repositoryRemoteUrl"); }
  std::optional<int64_t> maxBandwidth() const { return int_attribute(*object_, "maxBandwidth"); }
};

}  // namespace zorv::model
