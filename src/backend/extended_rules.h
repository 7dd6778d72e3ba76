// Helpers shared by the rule files of the extended layer (config states,
// product states, licences and audit, renaming). Internal to the backend.
#pragma once

#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/config_data_backend.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/wire.h"

namespace zorv::backend::rules {

inline logging::Logger& log() { return logging::get_logger("zorv.general"); }

inline const model::ClassInfo& cls(std::string_view name) { return model::get_object_type(name); }

// backend.<prefix>_getObjects(attributes, **filter) with the attribute list
// as the caller gave it.
inline std::vector<ObjectPtr> read(Backend& backend, const std::string& prefix,
                                   const Value& attributes, const Map& filter) {
  return object_list(backend.call(prefix + "_getObjects", {attributes}, filter));
}

// The filter's value of `key`, or an empty list (which matches any value).
inline Value filter_value(const Map& filter, std::string_view key) {
  const Value* value = filter.get(key);
  return value ? *value : Value::list();
}

// The idents (texts) of backend.<prefix>_getIdents(**filter).
inline std::vector<std::string> idents(Backend& backend, const std::string& prefix,
                                       const Map& filter) {
  std::vector<std::string> out;
  const Value result = backend.call(prefix + "_getIdents", filter);
  for (const Value& ident : result.as_list()) out.push_back(ident.str());
  return out;
}

// Text of a value for messages: None for null, as the service prints it.
inline std::string text_or_none(const Value& value) {
  return value.is_null() ? std::string("None") : value.str();
}

inline const std::vector<Value>& items(const Value& value) {
  static const std::vector<Value> kEmpty;
  return value.is_list() ? value.as_list() : kEmpty;
}

}  // namespace zorv::backend::rules
