#include "system/hooks.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::system {
namespace {

// Records every call; pre_ returns each replaceable argument with a suffix,
// post_ returns "post:<result>".
class RecordingHook : public SystemHook {
 public:
  explicit RecordingHook(std::string tag, bool fail_pre = false)
      : tag_(std::move(tag)), fail_pre_(fail_pre) {}
  std::optional<HookArgs> call(std::string_view method, const HookArgs& args, const Value&,
                               std::exception_ptr) override {
    calls.push_back(tag_ + ":" + std::string(method));
    if (method.substr(0, 4) == "pre_") {
      if (fail_pre_) throw ValueError("pre failed");
      HookArgs out;
      for (size_t i = fixed; i < args.size(); ++i)
        out.push_back(HookValue(Value(args[i].value.str() + tag_)));
      return out;
    }
    if (method.substr(0, 5) == "post_" && !args.empty())
      return HookArgs{HookValue(Value("post" + tag_ + ":" + args.back().value.str()))};
    return std::nullopt;
  }
  size_t fixed = 0;
  std::vector<std::string> calls;

 private:
  std::string tag_;
  bool fail_pre_;
};

struct Registered {
  std::vector<std::shared_ptr<RecordingHook>> list;
  explicit Registered(std::vector<std::shared_ptr<RecordingHook>> hooks) : list(std::move(hooks)) {
    for (auto& h : list) addSystemHook(h);
  }
  ~Registered() {
    for (auto& h : list) removeSystemHook(*h);
  }
};

TEST(SystemHookTest, RegistrationIsOncePerObject) {
  auto hook = std::make_shared<RecordingHook>("a");
  addSystemHook(hook);
  addSystemHook(hook);
  EXPECT_EQ(hooks().size(), 1u);
  RecordingHook other("b");
  removeSystemHook(other);  // not registered: nothing
  EXPECT_EQ(hooks().size(), 1u);
  removeSystemHook(*hook);
  EXPECT_TRUE(hooks_empty());
}

TEST(SystemHookTest, EveryOperationFollowsItsTableRow) {
  ASSERT_EQ(hooked_operations().size(), 28u);
  for (const auto& op : hooked_operations()) {
    SCOPED_TRACE(std::string(op.name));
    auto a = std::make_shared<RecordingHook>("A");
    auto b = std::make_shared<RecordingHook>("B");
    const bool disk = op.name.substr(0, 9) == "Harddisk_";
    a->fixed = b->fixed = disk ? 1 : 0;
    Registered reg({a, b});
    HookArgs args;
    if (disk) args.emplace_back(Value("disk"));
    args.emplace_back(Value("x"));
    HookArgs seen;
    HookValue result = run_hooked(
        op.name, args,
        [&](HookArgs& final_args) {
          seen = final_args;
          return HookValue(Value("r"));
        },
        nullptr, Value(), disk ? 1 : 0);
    EXPECT_EQ(seen.back().value.str(), op.pre_replaces ? "xAB" : "x");
    if (disk) {
      EXPECT_EQ(seen.front().value.str(), "disk");
    }
    EXPECT_EQ(result.value.str(), op.post_replaces ? "postB:postA:r" : "r");
    std::string pre = "pre_" + std::string(op.name), post = "post_" + std::string(op.name);
    EXPECT_EQ(a->calls, (std::vector<std::string>{"A:" + pre, "A:" + post}));
  }
}

TEST(SystemHookTest, FailingWorkCallsEveryErrorMethodAndKeepsTheError) {
  auto a = std::make_shared<RecordingHook>("A");
  auto b = std::make_shared<RecordingHook>("B");
  Registered reg({a, b});
  HookValue partial(Value(7));
  try {
    (void)run_hooked(
        "getSize", {HookValue(Value("/p"))},
        [](HookArgs&) -> HookValue { throw OSError(2, "gone", "/p"); }, &partial);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), 2);
  }
  EXPECT_EQ(a->calls, (std::vector<std::string>{"A:pre_getSize", "A:error_getSize"}));
  EXPECT_EQ(b->calls, (std::vector<std::string>{"B:pre_getSize", "B:error_getSize"}));
}

TEST(SystemHookTest, FailingPreCallsNoErrorMethod) {
  auto a = std::make_shared<RecordingHook>("A", true);
  Registered reg({a});
  bool worked = false;
  EXPECT_THROW((void)run_hooked("reboot", {HookValue(Value(10))},
                                [&](HookArgs&) {
                                  worked = true;
                                  return HookValue();
                                }),
               ValueError);
  EXPECT_FALSE(worked);
  EXPECT_EQ(a->calls, (std::vector<std::string>{"A:pre_reboot"}));
}

}  // namespace
}  // namespace zorv::system
