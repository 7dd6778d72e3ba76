#include "foundation/logging/log_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/logging_test_util.h"

namespace zorv::logging {
namespace {

using LogContextTest = LoggingTest;

Value allowed(std::initializer_list<Value> values) { return Value::list(values); }

TEST_F(LogContextTest, FilterStringsGiveFilterMaps) {
  struct Case {
    Value input;
    Value want;  // as a map of lists
  };
  const Case cases[] = {
      {Value("instance=messagebus,package_install;user=admin;a=b=c;junk"),
       Value::map({{"instance", allowed({"messagebus", "package_install"})},
                   {"user", allowed({"admin"})}})},
      {Value(" instance = x , y "), Value::map({{"instance", allowed({"x", "y"})}})},
      {Value("empty="), Value::map({{"empty", allowed({""})}})},
      {Value::list({"a=1", "b=2,3"}),
       Value::map({{"a", allowed({"1"})}, {"b", allowed({"2", "3"})}})},
      {Value(), Value::map()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.repr());
    context_filter().set_filter_from_string(c.input);
    Value got = Value::map();
    for (const auto& [key, values] : context_filter().filter_dict()) {
      Value list = Value::list();
      for (const auto& v : values) list.as_list().push_back(v);
      got.as_map().set(key, list);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LogContextTest, BadFilterValuesAreRefusedAndLeaveTheFilter) {
  context_filter().set_filter_from_string(Value("a=1"));
  try {
    context_filter().set_filter_from_string(Value(5));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "filter_string must be either string or list");
  }
  try {
    context_filter().set_filter(Value("x"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "filter_dict must be a dictionary");
  }
  EXPECT_EQ(context_filter().filter_dict().size(), 1u);
  context_filter().set_filter(Value::map({{"one", Value("x")}}));
  EXPECT_EQ(context_filter().filter_dict()[0].second, std::vector<Value>{Value("x")});
}

TEST_F(LogContextTest, FilterDropsRecordsOutsideTheAllowedContexts) {
  auto console = capture(DEBUG, "%(contextstring)s|%(message)s");
  Logger& log = get_logger("zorv.test.filter");
  set_filter_from_string(Value("instance=messagebus"));
  log.info("outside");
  {
    LogContext scope(Value::map({{"instance", Value("messagebus")}}));
    log.info("inside");
    LogContext other(Value::map({{"instance", Value("other")}}));
    log.info("other");
  }
  {
    LogContext scope(Value::map({{"instance", Value("")}}));
    log.info("empty value");
  }
  set_filter_from_string(Value("logger=zorv.test.filter"));
  log.info("by logger name");
  get_logger("zorv.test.filter2").info("other logger");
  set_filter(Value());
  EXPECT_EQ(console->lines(), (std::vector<std::string>{"messagebus|inside", "|by logger name"}));
}

TEST_F(LogContextTest, ScopesNestAndUnwindAlsoOnExceptions) {
  EXPECT_TRUE(current_context()->empty());
  EXPECT_FALSE(set_context(Value("not a map")));
  try {
    LogContext outer(Value::map({{"a", Value(1)}}));
    EXPECT_EQ(context_filter().get_context(), Value::map({{"a", Value(1)}}));
    LogContext inner(Value::map({{"b", Value(2)}}));
    EXPECT_EQ(context_filter().get_context(), Value::map({{"b", Value(2)}}));
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(current_context()->empty());
}

TEST_F(LogContextTest, NewThreadsStartEmptyUnlessTheyCarryTheContext) {
  auto console = capture(DEBUG, "%(contextstring)s|%(message)s");
  Logger& log = get_logger("zorv.test.threads");
  LogContext scope(Value::map({{"instance", Value("messagebus")}}));
  std::thread([&] { log.info("plain thread"); }).join();
  std::thread([&, ctx = capture_context()] {
    ScopedContext carried(ctx);
    log.info("carried");
  }).join();
  std::thread(with_log_context([&] { log.info("wrapped"); })).join();
  EXPECT_EQ(console->lines(), (std::vector<std::string>{"|plain thread", "messagebus|carried",
                                                        "messagebus|wrapped"}));
}

TEST_F(LogContextTest, ContextNamesSurviveForTheNameAndResetClearsThem) {
  auto console = capture(DEBUG, "[%(contextstring)-15s] %(message)s");
  Logger& log = get_logger("zorv.test.named");
  log.set_context_name("service");
  LogContext scope(Value::map({{"instance", Value("messagebus")}}));
  log.info("one");
  EXPECT_EQ(console->lines(), std::vector<std::string>{"[messagebus,service] one"});
  reset_logging();
  EXPECT_EQ(log.context_name(), "");
}

}  // namespace
}  // namespace zorv::logging
