// The filter-matching rule of data backends: does one object satisfy a filter
// map of attribute name to one value or a list of values? A filter is parsed
// once (texts, comparison operators, compiled wildcards, type classes) and
// then tested against many objects. Immutable after construction; safe to
// share between threads.
//
// The rule keeps the scripting language's truthiness on purpose, as peers
// rely on it: a filter entry that is false, 0, null, "" or [] imposes nothing
// (so locked=false returns locked records too); a null value has the text
// "None" and a boolean the texts "True"/"False", so the filter "true" does not
// match a boolean true while "True" does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model/model_object.h"
#include "foundation/text/pattern.h"
#include "foundation/value.h"

namespace zorv::model {
struct ClassInfo;
}

namespace zorv::backend {

class FilterMatcher {
 public:
  explicit FilterMatcher(const Map& filter);

  // Walks the object's attributes in map order. Throws BackendError "Testing
  // match of filter ... failed: ..." when an attribute cannot be tested (an
  // unknown class name, a wildcard that is no valid expression or exhausts
  // the match limits).
  bool matches(const Map& obj_hash) const;
  // The same over an object's attributes.
  bool matches(const ModelObject& object) const;
  // True when no entry constrains anything.
  bool empty() const { return constraints_.empty(); }

  // The constraints that a text value meets exactly when it equals one of
  // the texts (no wildcard, no comparison operator, not "type"): a store may
  // look these up in an index of text values instead of testing every record.
  struct ExactConstraint {
    const std::string* attribute;
    const std::vector<std::string>* texts;
  };
  std::vector<ExactConstraint> exact_constraints() const;

 private:
  struct Text {
    std::string text;
    bool comparison = false;  // operator form (or any text for a number value)
    std::string op, operand;
    std::shared_ptr<const Pattern> wildcard;
    std::string wildcard_error;  // the compile error of an invalid wildcard
    bool has_star = false;
  };
  struct Constraint {
    std::string attribute;
    Value entry;
    std::vector<std::string> texts;
    std::vector<Text> parsed;
    // "type": the classes named by the texts, nullptr for an unknown name.
    std::vector<const model::ClassInfo*> classes;
  };

  bool test(const Constraint& c, const Value& value) const;
  bool test_texts(const Constraint& c, const Value& value) const;
  const Constraint* find(std::string_view attribute) const;

  std::vector<Constraint> constraints_;
};

}  // namespace zorv::backend
