// Product states on depots and clients.
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {
namespace {

using namespace coerce;

constexpr size_t kActionProgressLimit = 250;

void set_action_progress(ModelObject& o, const Value& v) {
  std::string text = std::move(forceActionProgress(v).as_string());
  // Cut in characters, never inside a UTF-8 sequence.
  if (text.size() > kActionProgressLimit && utf8_length(text) > kActionProgressLimit) {
    log().warning("Data truncated for actionProgess");
    text = utf8_prefix(text, kActionProgressLimit);
  }
  o.set_raw("actionProgress", std::move(text));
}

constexpr std::initializer_list<const char*> kClientStateOwn = {
    "targetConfiguration", "installationStatus", "actionRequest",
    "lastAction",          "actionProgress",     "actionResult",
    "productVersion",      "packageVersion",     "modificationTime"};

}  // namespace

void define_product_state_classes(Registry& r) {
  ClassInfo& on_depot = r.add("ProductOnDepot", "Relationship");
  on_depot.params = params(
      {"productId", "productType", "productVersion", "packageVersion", "depotId"}, {"locked"});
  on_depot.backend_method_prefix = "productOnDepot";
  on_depot.setters = {coerced("productId", forceProductId),
                      coerced("productType", forceProductType),
                      coerced("productVersion", forceProductVersion),
                      coerced("packageVersion", forcePackageVersion),
                      coerced("depotId", forceHostId),
                      coerced("locked", forceBool)};
  on_depot.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"locked"});
    set_always(o, a, {"productId", "productType", "productVersion", "packageVersion", "depotId"});
    set_given(o, a, {"locked"});
  };
  on_depot.set_defaults = [](ModelObject& o) { default_setter(o, "locked", false); };

  ClassInfo& on_client = r.add("ProductOnClient", "Relationship");
  on_client.params = params({"productId", "productType", "clientId"}, kClientStateOwn);
  on_client.params.push_back(Param{"actionSequence", false, Value()});
  on_client.backend_method_prefix = "productOnClient";
  on_client.setters = {coerced("productId", forceProductId),
                       coerced("productType", forceProductType),
                       coerced("clientId", forceHostId),
                       coerced("targetConfiguration", forceProductTargetConfiguration),
                       coerced("installationStatus", forceInstallationStatus),
                       coerced("actionRequest", forceActionRequest),
                       coerced("lastAction", forceActionRequest),
                       Setter{"actionProgress", nullptr, set_action_progress},
                       coerced("actionResult", forceActionResult),
                       coerced("productVersion", forceProductVersion),
                       coerced("packageVersion", forcePackageVersion),
                       coerced("modificationTime", forceZorvTimestamp),
                       coerced("actionSequence", forceInt)};
  on_client.plain_steps = true;
  on_client.construct = [](ModelObject& o, Args& a) {
    init_null(o, kClientStateOwn);
    o.set_raw("actionSequence", -1);
    set_always(o, a, {"productId", "productType", "clientId"});
    set_given(o, a, kClientStateOwn);
    set_given(o, a, {"actionSequence"});
  };
  on_client.set_defaults = [](ModelObject& o) {
    default_setter(o, "installationStatus", "not_installed");
    default_setter(o, "actionRequest", "none");
    default_setter(o, "modificationTime", timestamp());
  };
  on_client.text_form = [](const ModelObject& o) {
    return text_form_of(o,
                        {quoted_piece(o, "clientId"), quoted_piece(o, "productId"),
                         quoted_piece(o, "installationStatus"), quoted_piece(o, "actionRequest")});
  };

  ClassInfo& property_state = r.add("ProductPropertyState", "Relationship");
  property_state.params = params({"productId", "propertyId", "objectId"}, {"values"});
  property_state.backend_method_prefix = "productPropertyState";
  property_state.setters = {
      coerced("productId", forceProductId), coerced("propertyId", forceProductPropertyId),
      coerced("objectId", forceObjectId),
      Setter{"values", nullptr, [](ModelObject& o, const Value& v) {
               o.set_raw("values", Value(sorted_values(forceList(v).as_list())));
             }}};
  property_state.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"values"});
    set_always(o, a, {"productId", "propertyId", "objectId"});
    set_given(o, a, {"values"});
  };
  property_state.set_defaults = [](ModelObject& o) { default_setter(o, "values", Value::list()); };
  property_state.text_form = [](const ModelObject& o) {
    std::vector<std::string> pieces{quoted_piece(o, "productId"), quoted_piece(o, "propertyId"),
                                    quoted_piece(o, "objectId")};
    if (!o.get("values").is_null()) pieces.push_back(plain_piece(o, "values"));
    return text_form_of(o, pieces);
  };
}

}  // namespace zorv::model::internal
