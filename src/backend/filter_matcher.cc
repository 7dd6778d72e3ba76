#include "backend/filter_matcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/common/versions.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"

namespace zorv::backend {

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "<op><blanks><digits and points>" after optional blanks; anything after
// the operand is ignored.
bool parse_comparison(const std::string& text, std::string& op, std::string& operand) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t op_start = i;
  while (i < text.size() && (text[i] == '<' || text[i] == '=' || text[i] == '>')) ++i;
  if (i == op_start) return false;
  size_t op_end = i;
  while (i < text.size() && is_blank(text[i])) ++i;
  size_t num_start = i;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i == num_start) return false;
  op = text.substr(op_start, op_end - op_start);
  operand = text.substr(num_start, i - num_start);
  return true;
}

std::string text_of(const Value& v) { return v.is_string() ? v.as_string() : forceUnicode(v); }

}  // namespace

FilterMatcher::FilterMatcher(const Map& filter) {
  for (const auto& [attribute, entry] : filter) {
    if (!entry.truthy()) continue;  // false, 0, null, "" and [] impose nothing
    Constraint c;
    c.attribute = attribute;
    c.entry = entry;
    Value texts = forceUnicodeList(entry);
    for (const Value& t : texts.as_list()) c.texts.push_back(t.as_string());
    for (const std::string& text : c.texts) {
      Text t;
      t.text = text;
      t.comparison = parse_comparison(text, t.op, t.operand);
      t.has_star = text.find('*') != std::string::npos;
      if (t.has_star) {
        std::string expression = "^";
        for (char ch : text) {
          if (ch == '*')
            expression += ".*";
          else
            expression += ch;
        }
        expression += "$";
        try {
          t.wildcard = std::make_shared<const Pattern>(expression);
        } catch (const std::exception& e) {
          t.wildcard_error = e.what();
        }
      }
      c.parsed.push_back(std::move(t));
      if (attribute == "type") c.classes.push_back(model::find_class(text));
    }
    constraints_.push_back(std::move(c));
  }
}

std::vector<FilterMatcher::ExactConstraint> FilterMatcher::exact_constraints() const {
  std::vector<ExactConstraint> out;
  for (const auto& c : constraints_) {
    if (c.attribute == "type") continue;
    bool exact = std::all_of(c.parsed.begin(), c.parsed.end(),
                             [](const Text& t) { return !t.comparison && !t.has_star; });
    if (exact) out.push_back({&c.attribute, &c.texts});
  }
  return out;
}

const FilterMatcher::Constraint* FilterMatcher::find(std::string_view attribute) const {
  for (const auto& c : constraints_)
    if (c.attribute == attribute) return &c;
  return nullptr;
}

bool FilterMatcher::matches(const Map& obj_hash) const {
  if (constraints_.empty()) return true;
  for (const auto& [attribute, value] : obj_hash) {
    const Constraint* c = find(attribute);
    if (c && !test(*c, value)) return false;
  }
  return true;
}

bool FilterMatcher::matches(const ModelObject& object) const {
  for (const auto& c : constraints_) {
    if (c.attribute == "type") {
      if (!test(c, Value(object.class_name()))) return false;
      continue;
    }
    const Value& value = object.get(c.attribute);
    if (value.is_null() && !object.has(c.attribute)) continue;  // lacking: imposes nothing
    if (!test(c, value)) return false;
  }
  return true;
}

bool FilterMatcher::test(const Constraint& c, const Value& value) const {
  auto& logger = log();
  bool debug = logger.is_enabled_for(logging::DEBUG);
  try {
    if (debug)
      logger.debug("Testing match of filter {} of attribute {} with value {}", c.entry.str(),
                   py_repr_string(c.attribute), value.str());
    bool matched = test_texts(c, value);
    if (matched && debug)
      logger.debug("Value {} matched filter {}, attribute {}", value.str(), c.entry.str(),
                   py_repr_string(c.attribute));
    return matched;
  } catch (const std::exception& e) {
    throw BackendError(
        fmt::format("Testing match of filter {} of attribute '{}' with value {} failed: {}",
                    c.entry.str(), c.attribute, value.str(), e.what()));
  }
}

bool FilterMatcher::test_texts(const Constraint& c, const Value& value) const {
  // Texts: the value's texts equal the filter texts, or its text is one of them.
  if (value.is_string()) {
    const std::string& s = value.as_string();
    for (const auto& t : c.texts)
      if (t == s) return true;
  } else {
    if (value.is_list()) {
      const auto& items = value.as_list();
      if (items.size() == c.texts.size()) {
        bool same = true;
        for (size_t i = 0; same && i < items.size(); ++i) same = text_of(items[i]) == c.texts[i];
        if (same) return true;
      }
    } else if (!value.is_null() && !value.is_bool() && !value.is_map()) {
      // forceUnicodeList of a single value is its one text.
      if (c.texts.size() == 1 && text_of(value) == c.texts[0]) return true;
    }
    std::string s = text_of(value);
    for (const auto& t : c.texts)
      if (t == s) return true;
  }
  // No exact text: a "type" filter matches the subclasses of the classes named,
  // other attributes match the filter's wildcard patterns.
  if (c.attribute == "type") {
    std::string s = text_of(value);
    for (size_t i = 0; i < c.texts.size(); ++i) {
      const model::ClassInfo* cls = c.classes[i];
      if (!cls) throw KeyError(py_repr_string(c.texts[i]));
      for (const model::ClassInfo* sub : cls->sub_classes)
        if (sub->name == s) return true;
    }
    return false;
  }
  if (value.is_null() || value.is_bool()) return false;
  std::string s;
  bool have_text = false;
  for (const auto& t : c.parsed) {
    if (value.is_list()) {
      bool found = false;
      for (const Value& item : value.as_list())
        if (text_of(item) == t.text) found = true;
      if (found) return true;
      continue;
    }
    if (!have_text) {
      s = text_of(value);
      have_text = true;
    }
    bool number = value.is_int() || value.is_float();
    if (number || t.comparison) {
      std::string op = t.comparison ? t.op : "==";
      std::string operand = t.comparison ? t.operand : t.text;
      try {
        if (common::compare_versions(s, op, operand)) return true;
      } catch (const std::exception&) {
        // A comparison that fails counts as no match.
      }
      continue;
    }
    if (t.has_star) {
      if (!t.wildcard) throw ValueError(t.wildcard_error);
      if (t.wildcard->matches_checked(s)) return true;
    }
  }
  return false;
}

}  // namespace zorv::backend
