// Configs and config states, and the value rules they share with product
// properties.
#include "foundation/errors.h"
#include "foundation/model/coerce.h"
#include "foundation/model/model_internal.h"

namespace zorv::model::internal {
namespace {

using namespace coerce;

std::vector<Value> distinct(const Value& v) {
  std::vector<Value> out;
  const Value list_e = forceList(v);
  for (const Value& e : list_e.as_list()) {
    bool seen = false;
    for (const Value& o : out)
      if (o == e) {
        seen = true;
        break;
      }
    if (!seen) out.push_back(e);
  }
  return out;
}

// Reconciles possible and default values on copies, then commits them; a
// failure (values that cannot be sorted) leaves the object as it was.
void reconcile_and_commit(ModelObject& o, Value possible, Value defaults) {
  if (possible.is_null()) possible = Value(std::vector<Value>{});
  bool has_possible = possible.is_list() && !possible.as_list().empty();
  bool has_defaults = defaults.is_list() && !defaults.as_list().empty();
  if (has_possible && has_defaults) {
    std::vector<Value> kept;
    for (const Value& d : defaults.as_list())
      for (const Value& p : possible.as_list())
        if (d == p) {
          kept.push_back(d);
          break;
        }
    defaults = Value(std::move(kept));
  } else if (!has_possible && has_defaults) {
    possible = defaults;
  }
  bool multi = defaults.is_list() && defaults.as_list().size() > 1;
  if (possible.is_list()) possible = Value(sorted_values(possible.as_list()));
  if (defaults.is_list()) defaults = Value(sorted_values(defaults.as_list()));
  o.set_raw("possibleValues", std::move(possible));
  o.set_raw("defaultValues", std::move(defaults));
  if (multi) o.set_raw("multiValue", true);
}

void bool_possible_values(ModelObject& o, const Value&) {
  set_possible_values(o, Value::list({true, false}));
}

// Bool values hold at most one default; `refuse_duplicates` counts repeated
// values too (product properties) where configs drop them first.
Value bool_defaults(const Value& v, bool refuse_duplicates) {
  Value list = forceBoolList(v);
  std::vector<Value> checked = refuse_duplicates ? list.as_list() : distinct(list);
  if (checked.size() > 1) {
    throw BackendBadValueError("Bool config cannot have multiple default values: " +
                               Value(checked).repr());
  }
  return Value(std::move(checked));
}

void construct_config(ModelObject& o, Args& a) {
  init_null(o, {"description", "possibleValues", "defaultValues", "editable", "multiValue"});
  set_always(o, a, {"id"});
  set_given(o, a, {"description", "possibleValues", "defaultValues", "editable", "multiValue"});
}

void defaults_config(ModelObject& o) {
  default_direct(o, "editable", true);
  default_direct(o, "multiValue", false);
  default_direct(o, "possibleValues", Value::list());
  default_direct(o, "defaultValues", Value::list());
}

std::string text_config(const ModelObject& o) {
  return text_form_of(o, {quoted_piece(o, "id"), quoted_piece(o, "description"),
                          plain_piece(o, "possibleValues"), plain_piece(o, "defaultValues"),
                          plain_piece(o, "editable"), plain_piece(o, "multiValue")});
}

void set_config_state_values(ModelObject& o, const Value& v) {
  std::vector<Value> values, nulls;
  const Value list_e = forceList(v);
  for (const Value& e : list_e.as_list()) (e.is_null() ? nulls : values).push_back(e);
  values = sorted_values(std::move(values));
  values.insert(values.end(), nulls.begin(), nulls.end());
  o.set_raw("values", Value(std::move(values)));
}

}  // namespace

void set_possible_values(ModelObject& o, const Value& values) {
  reconcile_and_commit(o, Value(distinct(values)), o.get("defaultValues"));
}

void set_default_values(ModelObject& o, const Value& values) {
  reconcile_and_commit(o, o.get("possibleValues"), Value(distinct(values)));
}

void set_multi_value(ModelObject& o, const Value& value) {
  const Value& defaults = o.get("defaultValues");
  bool multi = defaults.is_list() && defaults.as_list().size() > 1;
  o.set_raw("multiValue", multi ? Value(true) : forceBool(value));
}

void define_config_classes(Registry& r) {
  ClassInfo& config = r.add("Config", "Entity");
  config.params =
      params({"id"}, {"description", "possibleValues", "defaultValues", "editable", "multiValue"});
  foreign_ids(config, {"configId"});
  config.backend_method_prefix = "config";
  config.setters = {coerced("id", forceConfigId),
                    coerced("description", forceString),
                    Setter{"possibleValues", nullptr, set_possible_values},
                    Setter{"defaultValues", nullptr, set_default_values},
                    coerced("editable", forceBool),
                    Setter{"multiValue", nullptr, set_multi_value}};
  config.construct = construct_config;
  config.set_defaults = defaults_config;
  config.text_form = text_config;

  ClassInfo& unicode = r.add("UnicodeConfig", "Config");
  unicode.params = config.params;
  unicode.params[1].default_value = "";
  unicode.setters = {
      Setter{"possibleValues", nullptr,
             [](ModelObject& o, const Value& v) { set_possible_values(o, forceStringList(v)); }},
      Setter{"defaultValues", nullptr,
             [](ModelObject& o, const Value& v) { set_default_values(o, forceStringList(v)); }}};
  unicode.construct = [](ModelObject& o, Args& a) {
    construct_config(o, a);
    set_given(o, a, {"possibleValues", "defaultValues"});
  };

  ClassInfo& boolean = r.add("BoolConfig", "Config");
  boolean.params = params({"id"}, {"description", "defaultValues"});
  boolean.setters = {Setter{"possibleValues", nullptr, bool_possible_values},
                     Setter{"defaultValues", nullptr, [](ModelObject& o, const Value& v) {
                              set_default_values(o, bool_defaults(v, false));
                            }}};
  boolean.construct = [](ModelObject& o, Args& a) {
    Args base = boolean_value_args(a);
    construct_config(o, base);
  };
  boolean.set_defaults = [](ModelObject& o) {
    default_direct(o, "defaultValues", Value::list({false}));
    defaults_config(o);
  };
  boolean.text_form = [](const ModelObject& o) {
    return text_form_of(o, {quoted_piece(o, "id"), quoted_piece(o, "description"),
                            plain_piece(o, "defaultValues")});
  };

  ClassInfo& state = r.add("ConfigState", "Relationship");
  state.params = params({"configId", "objectId"}, {"values"});
  state.backend_method_prefix = "configState";
  state.setters = {coerced("configId", forceConfigId), coerced("objectId", forceObjectId),
                   Setter{"values", nullptr, set_config_state_values}};
  state.construct = [](ModelObject& o, Args& a) {
    init_null(o, {"values"});
    set_always(o, a, {"configId", "objectId"});
    set_given(o, a, {"values"});
  };
  state.set_defaults = [](ModelObject& o) { default_setter(o, "values", Value::list()); };
  state.text_form = [](const ModelObject& o) {
    return text_form_of(
        o, {quoted_piece(o, "configId"), quoted_piece(o, "objectId"), plain_piece(o, "values")});
  };
}

}  // namespace zorv::model::internal
