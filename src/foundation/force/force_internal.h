// Helpers shared by the coercion files; not part of the public interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/force/force.h"
#include "foundation/text/pattern.h"
#include "foundation/value.h"

namespace zorv::internal {

// A pattern in Python's syntax rewritten for PCRE2: "{,n}" becomes "{0,n}",
// and "\s"/"\S" become classes of Python's white space.
std::string pcre_pattern_text(std::string_view python_pattern);

// The compiled pattern of that name (force_patterns()); compiled on first use.
// Keep the reference in a function-local static on hot paths.
const Pattern& compiled_pattern(std::string_view name);

// Quick acceptance of the common plain-ASCII forms of some validators' input.
// Each is true only for texts its pattern matches as well (the converse need
// not hold: anything else takes the pattern), so the validators' results and
// messages stay the pattern's. `s` is the prepared (lowered, trimmed) text.
// [a-z0-9][a-z0-9._-]{0,127}: _OBJECT_ID_REGEX and _PRODUCT_ID_REGEX.
bool plain_product_id(std::string_view s);
// [a-z0-9][a-z0-9._-]*: _OBJECT_ID_REGEX (and _GROUP_ID_REGEX).
bool plain_object_id(std::string_view s);
// Lower-case ASCII host names of at least three labels: _FQDN_REGEX.
bool plain_fqdn(std::string_view s);
// [a-zA-Z0-9.]{1,max}: _PRODUCT_VERSION_REGEX (32), _PACKAGE_VERSION_REGEX (16).
bool plain_version(std::string_view s, size_t max);
// "YYYY-MM-DD HH:MM:SS" in ASCII digits: _ZORV_TIMESTAMP_REGEX, which gives it back.
bool plain_timestamp(std::string_view s);

// forceList, then `element` on every item; the results form the new list.
template <typename F>
Value map_list(const Value& var, F element) {
  Value list = forceList(var);
  for (Value& item : list.as_list()) item = Value(element(item));
  return list;
}

}  // namespace zorv::internal
