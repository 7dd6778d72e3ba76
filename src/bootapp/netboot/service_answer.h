// Reading the configuration service's answers in the netboot flow. Every
// value the flow takes from an answer is checked for presence and kind; an
// answer of another shape fails the run with a message that names the
// method and what was wrong, never a crash and never a silent default.
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv::bootapp {

// Throws RuntimeError "Invalid answer of {method}: {what}".
[[noreturn]] void invalid_answer(std::string_view method, std::string_view what);

// `value` (the answer, or the part of it that `what` names) as a list, a map.
const std::vector<Value>& answer_list(const Value& value, std::string_view method,
                                      std::string_view what = "the answer");
const Map& answer_map(const Value& value, std::string_view method,
                      std::string_view what = "the answer");

// The entry `name` of a record (a map, or a model object the client made of
// one): null when absent. A record of another kind is an invalid answer.
Value record_field(const Value& record, std::string_view name, std::string_view method);
// A text entry of a record: empty when absent or null; another kind is an
// invalid answer.
std::optional<std::string> optional_text(const Value& record, std::string_view name,
                                         std::string_view method);
// The same, but absent or null is an invalid answer too.
std::string required_text(const Value& record, std::string_view name, std::string_view method);

}  // namespace zorv::bootapp
