#include "backend/filter_matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors.h"
#include "foundation/model/class_info.h"

namespace zorv::backend {
namespace {

struct Case {
  const char* name;
  Map object;
  Map filter;
  bool want;
};

TEST(FilterMatcherTest, EdgeCases) {
  const Value list_bx = Value::list({"b", "x"});
  const Case cases[] = {
      {"false imposes nothing", {{"locked", true}}, {{"locked", false}}, true},
      {"zero imposes nothing", {{"priority", 5}}, {{"priority", 0}}, true},
      {"null and empty impose nothing", {{"id", "a"}}, {{"id", Value()}, {"x", ""}}, true},
      {"empty list imposes nothing", {{"id", "a"}}, {{"id", Value::list()}}, true},
      {"key the object lacks", {{"id", "a"}}, {{"nosuch", "b"}}, true},
      {"one of the texts", {{"id", "b"}}, {{"id", Value::list({"a", "b"})}}, true},
      {"none of the texts", {{"id", "c"}}, {{"id", Value::list({"a", "b"})}}, false},
      {"list value holds a text (4b)",
       {{"v", Value::list({"x", "b"})}},
       {{"v", Value::list({"a", "b"})}},
       true},
      {"list equal in order (3)", {{"v", list_bx}}, {{"v", Value::list({"b", "x"})}}, true},
      {"list in other order (4b)", {{"v", list_bx}}, {{"v", Value::list({"x", "b"})}}, true},
      {"list without the text", {{"v", list_bx}}, {{"v", "y"}}, false},
      {"type through subclasses",
       {{"type", "ZorvConfigserver"}},
       {{"type", "ZorvDepotserver"}},
       true},
      {"type Host takes a client", {{"type", "ZorvClient"}}, {{"type", "Host"}}, true},
      {"type Host takes itself", {{"type", "Host"}}, {{"type", "Host"}}, true},
      {"type other branch", {{"type", "ZorvClient"}}, {{"type", "ZorvDepotserver"}}, false},
      {"version >=4.2 of 4.10", {{"productVersion", "4.10"}}, {{"productVersion", ">=4.2"}}, true},
      {"version >=4.2 of 4.1", {{"productVersion", "4.1"}}, {{"productVersion", ">=4.2"}}, false},
      {"operand stops at the dash",
       {{"productVersion", "4.2"}},
       {{"productVersion", ">=4.2-3"}},
       true},
      {"blanks around the operator",
       {{"productVersion", "5"}},
       {{"productVersion", "  < 6"}},
       true},
      {"number against operator", {{"priority", 5}}, {{"priority", ">=3"}}, true},
      {"number below operator", {{"priority", 2}}, {{"priority", ">=3"}}, false},
      {"number against plain text", {{"priority", 5}}, {{"priority", "5.0"}}, true},
      {"bad version counts as no match",
       {{"productVersion", "a b"}},
       {{"productVersion", ">=1"}},
       false},
      {"no wildcard after a comparison",
       {{"productVersion", ">=1 z"}},
       {{"productVersion", ">=1*"}},
       false},
      {"dot keeps its meaning", {{"id", "abc1"}}, {{"id", "a.c*"}}, true},
      {"wildcard anchored at both ends", {{"id", "xabc"}}, {{"id", "abc*"}}, false},
      {"wildcard in the middle", {{"id", "client7.dom.tld"}}, {{"id", "client*.dom.tld"}}, true},
      {"null value against None", {{"notes", Value()}}, {{"notes", "None"}}, true},
      {"null matches no wildcard", {{"notes", Value()}}, {{"notes", "*"}}, false},
      {"true is not True", {{"locked", true}}, {{"locked", "true"}}, false},
      {"True is True", {{"locked", true}}, {{"locked", "True"}}, true},
      {"every constrained attribute", {{"id", "a"}, {"x", "b"}}, {{"id", "a"}, {"x", "c"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilterMatcher(c.filter).matches(c.object), c.want);
  }
}

TEST(FilterMatcherTest, FailuresAreBackendErrors) {
  struct Failure {
    Map object;
    Map filter;
    std::string message_start;
  };
  const Failure failures[] = {
      {{{"type", "ZorvClient"}},
       {{"type", "NoSuchClass"}},
       "Testing match of filter NoSuchClass of attribute 'type' with value ZorvClient failed: "},
      {{{"id", "abc"}},
       {{"id", "a(*"}},
       "Testing match of filter a(* of attribute 'id' with value abc failed: "},
      // Runaway backtracking ends at the match limit instead of running on.
      {{{"id", std::string(40, 'a') + "!"}},
       {{"id", "(a+)+[bc]*"}},
       "Testing match of filter (a+)+[bc]* of attribute 'id' with value aaaa"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message_start);
    try {
      (void)FilterMatcher(f.filter).matches(f.object);
      ADD_FAILURE() << "no error";
    } catch (const BackendError& e) {
      EXPECT_EQ(e.message().rfind(f.message_start, 0), 0u) << e.message();
    }
  }
  // A type name that is never tested raises nothing.
  EXPECT_TRUE(FilterMatcher(Map{{"type", Value::list({"ZorvClient", "NoSuchClass"})}})
                  .matches(Map{{"type", "ZorvClient"}}));
}

TEST(FilterMatcherTest, ObjectsMatchLikeTheirHashes) {
  ObjectPtr client = model::construct(model::get_object_type("ZorvClient"),
                                      Map{{"id", "c1.dom.tld"}, {"description", "desk"}});
  const Map filters[] = {
      {{"type", "Host"}}, {{"type", "ZorvDepotserver"}}, {{"id", "c1.*"}, {"description", "desk"}},
      {{"id", "c2.*"}},   {{"notes", "None"}},           {{"nosuch", "x"}},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(Value(f).repr());
    EXPECT_EQ(FilterMatcher(f).matches(*client), FilterMatcher(f).matches(client->to_hash()));
  }
}

}  // namespace
}  // namespace zorv::backend
