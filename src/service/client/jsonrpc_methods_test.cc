#include "service/client/jsonrpc_methods.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::service {
namespace {

Value record(Value args, Value defaults, Value varargs = Value(), Value keywords = Value(),
             Value params = Value::list()) {
  return Value::map({{"name", "f"},
                     {"params", params},
                     {"args", args},
                     {"varargs", varargs},
                     {"keywords", keywords},
                     {"defaults", defaults}});
}

TEST(MethodBindingTest, CallsMapToParameterLists) {
  Value ab = record(Value::list({"self", "a", "b"}), Value::list({5}));
  Value ab_kw = record(Value::list({"self", "a", "b"}), Value::list({5}), Value(), "kw");
  Value varargs = record(Value::list({"self"}), Value(), "args");
  struct Case {
    const char* what;
    Value rec;
    std::vector<Value> args;
    Map kwargs;
    Value sent;  // null: a TypeError with `error`
    const char* error;
  };
  const Case cases[] = {
      {"a by name", ab, {}, Map{{"a", 1}}, Value::list({1, 5}), ""},
      {"both positional", ab, {1, 2}, {}, Value::list({1, 2}), ""},
      {"missing a", ab, {}, {}, Value(), "f() missing 1 required positional argument: 'a'"},
      {"unknown c",
       ab,
       {},
       Map{{"a", 1}, {"c", 2}},
       Value(),
       "f() got an unexpected keyword argument 'c'"},
      {"c into map",
       ab_kw,
       {},
       Map{{"a", 1}, {"c", 2}},
       Value::list({1, 5, Value::map({{"c", 2}})}),
       ""},
      {"repeated a", ab, {1}, Map{{"a", 1}}, Value(), "f() got multiple values for argument 'a'"},
      {"too many", ab, {1, 2, 3}, {}, Value(), "f() takes 2 positional arguments but 3 were given"},
      {"varargs", varargs, {1, 2}, {}, Value::list({Value::list({1, 2})}), ""},
      {"no varargs", varargs, {}, {}, Value::list({Value::list()}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sig = method_signature_from_record(c.rec);
    if (c.sent.is_null()) {
      try {
        bind_method_call(sig, c.args, c.kwargs);
        FAIL();
      } catch (const TypeError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    } else {
      EXPECT_EQ(Value(bind_method_call(sig, c.args, c.kwargs)), c.sent);
    }
  }
}

TEST(MethodBindingTest, ParameterMap) {
  Value r =
      record(Value::list(), Value::list({7}), Value(), Value(), Value::list({"a", "*b", "**kw"}));
  EXPECT_EQ(Value(parameter_map_from_record(r)),
            Value::map({{"a", Value()}, {"b", 7}, {"kw", Value()}}));
  Map pm{{"a", Value()}, {"b", 7}, {"c", 8}};
  EXPECT_EQ(Value(place_named_params("m", pm, Map{{"c", 1}})), Value::list({Value(), 7, 1}));
  EXPECT_EQ(Value(place_named_params("m", pm, Map{{"a", 1}})), Value::list({1}));
  EXPECT_THROW(method_signature_from_record(Value::map({{"name", "x"}})), KeyError);
}

TEST(MethodBindingTest, RpcTimeouts) {
  const std::pair<const char*, double> cases[] = {
      {"depot_installPackage", 14400}, {"depot_librsyncPatchFile", 86400},
      {"depot_getMD5Sum", 3600},       {"depot_createMd5SumFile", 3600},
      {"depot_createZsyncFile", 3600}, {"hostControl_reboot", 10},
      {"hostControlSafe_reboot", 10},  {"host_getObjects", 300}};
  for (const auto& [m, t] : cases) EXPECT_EQ(get_rpc_timeout(m), t) << m;
}

}  // namespace
}  // namespace zorv::service
