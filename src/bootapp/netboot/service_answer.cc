#include "bootapp/netboot/service_answer.h"

#include "foundation/errors.h"
#include "foundation/model/model_object.h"

namespace zorv::bootapp {

namespace {

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

void invalid_answer(std::string_view method, std::string_view what) {
  throw RuntimeError("Invalid answer of " + std::string(method) + ": " + std::string(what));
}

const std::vector<Value>& answer_list(const Value& value, std::string_view method,
                                      std::string_view what) {
  if (!value.is_list())
    invalid_answer(method, std::string(what) + " is " + value.type_name() + ", expected a list");
  return value.as_list();
}

const Map& answer_map(const Value& value, std::string_view method, std::string_view what) {
  if (!value.is_map())
    invalid_answer(method, std::string(what) + " is " + value.type_name() + ", expected a dict");
  return value.as_map();
}

Value record_field(const Value& record, std::string_view name, std::string_view method) {
  if (record.is_object()) return record.as_object()->get(name);
  if (!record.is_map())
    invalid_answer(method, "a record is " + record.type_name() + ", expected a dict");
  const Value* value = record.as_map().get(name);
  return value ? *value : Value();
}

std::optional<std::string> optional_text(const Value& record, std::string_view name,
                                         std::string_view method) {
  Value value = record_field(record, name, method);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    invalid_answer(method, quoted(name) + " is " + value.type_name() + ", expected str");
  return value.as_string();
}

std::string required_text(const Value& record, std::string_view name, std::string_view method) {
  std::optional<std::string> text = optional_text(record, name, method);
  if (!text) invalid_answer(method, quoted(name) + " missing");
  return *text;
}

}  // namespace zorv::bootapp
