// The operation chains of hardware-audit configurations: a closed,
// declarative sequence of text operations, indexes, slices and a final
// comparison, parsed and evaluated here and never run as program text.
//
//   upper() lower() capitalize() title() strip([chars]) lstrip([chars])
//   rstrip([chars]) replace(old, new) split([sep[, max]]) startswith(t)
//   endswith(t) find(t) count(t) isdigit()   [i]   [a:b]   == lit   != lit
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace zorv::system::inventory {

class Chain {
 public:
  // Parses the text after the first "." of a suffix (a leading "." is
  // allowed, as in a formula's tail). Throws ValueError on anything outside
  // the closed set.
  static Chain parse(std::string_view text);
  // Applies the steps to `value`; throws ValueError when a step does not
  // apply (an index out of range, a text step on a list).
  Value apply(const Value& value) const;
  bool empty() const { return steps_.empty(); }

  struct Step {
    enum Kind { kMethod, kIndex, kSlice, kEqual, kNotEqual } kind;
    std::string name;
    std::vector<Value> args;      // method literals, comparison literal
    std::optional<int64_t> a, b;  // index / slice bounds
  };

 private:
  std::vector<Step> steps_;
};

// Parses and applies in one go.
Value apply_chain(std::string_view chain, const Value& value);
// A chain result as a filter decision (false, 0, "" and [] are false).
bool chain_truth(const Value& v);

}  // namespace zorv::system::inventory
