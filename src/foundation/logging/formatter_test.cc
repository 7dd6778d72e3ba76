#include "foundation/logging/formatter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "foundation/errors.h"
#include "foundation/logging/levels.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"

namespace zorv::logging {
namespace {

// 2024-05-17 09:03:07.045 UTC
constexpr int64_t kCreated = 1715936587045000000;

class FormatterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override { secret_filter().clear_secrets(); }
  void make(LogRecord& r, int level, std::string message, const Logger* logger = nullptr) {
    r.logger = logger;
    r.name = logger ? std::string_view(logger->name()) : std::string_view("zorv.test");
    r.levelno = level;
    r.message = std::move(message);
    r.pathname = "/src/foundation/kernel.cpp";
    r.lineno = 42;
    r.func_name = "read";
    r.created_ns = kCreated;
  }
};

TEST_F(FormatterTest, FileLineShowsLevelTimeContextMessageAndSource) {
  struct Case {
    int level;
    const char* context;  // nullptr: no context at all
    std::string want;
  };
  const std::string tail = " Reading /proc/cmdline   (kernel.cpp:42)";
  const Case cases[] = {
      {DEBUG, nullptr, "[7] [2024-05-17 09:03:07.045] [               ]" + tail},
      {TRACE, nullptr, "[8] [2024-05-17 09:03:07.045] [               ]" + tail},
      {ESSENTIAL, nullptr, "[1] [2024-05-17 09:03:07.045] [               ]" + tail},
      {SECRET, nullptr, "[9] [2024-05-17 09:03:07.045] [               ]" + tail},
      {NONE, nullptr, "[0] [2024-05-17 09:03:07.045] [               ]" + tail},
      {55, nullptr, "[55] [2024-05-17 09:03:07.045] [               ]" + tail},
      {INFO, "messagebus", "[6] [2024-05-17 09:03:07.045] [messagebus     ]" + tail},
      {INFO, "abcdefghijklmnopqrst", "[6] [2024-05-17 09:03:07.045] [abcdefghijklmnopqrst]" + tail},
      {INFO, "äöü", "[6] [2024-05-17 09:03:07.045] [äöü            ]" + tail},
  };
  ContextSecretFormatter formatter(std::make_shared<Formatter>(std::string(DEFAULT_FORMAT)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    LogRecord r;
    make(r, c.level, "Reading /proc/cmdline");
    if (c.context) r.context = std::make_shared<Map>(Map{{"instance", Value(c.context)}});
    EXPECT_EQ(formatter.format(r), c.want);
  }
}

TEST_F(FormatterTest, MillisecondsAreTruncatedAndPadded) {
  Formatter formatter{std::string(DEFAULT_FORMAT)};
  const std::pair<int64_t, std::string> cases[] = {
      {1715936587000000000, "09:03:07.000"},
      {1715936587999999999, "09:03:07.999"},
      {1715936588005900000, "09:03:08.005"},
  };
  for (const auto& [ns, want] : cases) {
    LogRecord r;
    make(r, INFO, "x");
    r.created_ns = ns;
    EXPECT_NE(formatter.format(r).find(want), std::string::npos) << formatter.format(r);
  }
}

TEST_F(FormatterTest, ContextTextUsesContextNameForTheLoggerEntry) {
  Logger& named = get_logger("zorv.test.context.named");
  named.set_context_name("service");
  Logger& plain = get_logger("zorv.test.context.plain");
  struct Case {
    const Logger* logger;
    Map context;
    std::string want;
  };
  const Case cases[] = {
      {&plain, Map{{"instance", Value("messagebus")}}, "messagebus"},
      {&named, Map{{"instance", Value("messagebus")}}, "messagebus,service"},
      {&plain, Map{{"instance", Value("x")}, {"step", Value(3)}}, "x,3"},
      {&named, Map{{"logger", Value("ignored")}, {"step", Value(3)}}, "service,3"},
      {&plain, Map{{"logger", Value("ignored")}, {"step", Value(3)}}, "3"},
      {&named, Map{}, "service"},
      {&plain, Map{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    LogRecord r;
    make(r, INFO, "x", c.logger);
    r.context = std::make_shared<Map>(c.context);
    EXPECT_EQ(context_string(r), c.want);
  }
}

TEST_F(FormatterTest, FieldsAndConversionsFollowPercentFormatting) {
  struct Case {
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"%(levelname)s %(levelno)d %(name)s", "NOTICE 50 zorv.test"},
      {"%(name)r|%(lineno)5d|%(lineno)-5d|%(msecs)03d", "'zorv.test'|   42|42   |045"},
      {"%(filename)s %(module)s %(funcName)s %(pathname)s",
       "kernel.cpp kernel read /src/foundation/kernel.cpp"},
      {"100%% %(message).3s", "100% mes"},
      {"%(created).3f", "1715936587.045"},
      {"%(levelname)8s|", "  NOTICE|"},
      {"%(funcName).2s|%(funcName)-4s|", "re|read|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    LogRecord r;
    make(r, NOTICE, "message");
    EXPECT_EQ(Formatter(c.format).format(r), c.want);
  }
}

TEST_F(FormatterTest, RejectsUnknownFieldsAndBadConversions) {
  const std::pair<std::string, std::string> cases[] = {
      {"%(nosuch)s", "Formatting field not found in record: 'nosuch'"},
      {"%(message)d", "Format '%(message)d' needs a number for field 'message'"},
      {"%(message", "Invalid format '%(message' for '%' style"},
      {"%s", "Invalid format '%s' for '%' style"},
  };
  for (const auto& [format, message] : cases) {
    SCOPED_TRACE(format);
    try {
      Formatter f(format);
      FAIL() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
}

TEST_F(FormatterTest, TraceFollowsTheLineAndIsMasked) {
  secret_filter().add_secrets({"hunter22"});
  LogRecord r;
  make(r, ERROR, "failed");
  r.trace = "Traceback (most recent call last):\n  password hunter22\nValueError: x\n";
  ContextSecretFormatter formatter(std::make_shared<Formatter>("%(message)s"));
  EXPECT_EQ(formatter.format(r),
            "failed\nTraceback (most recent call last):\n  password ***secret***\nValueError: x");
  secret_filter().clear_secrets();
}

TEST_F(FormatterTest, ColouredFormatterColoursLevelAndTimeOnly) {
  ColoredFormatter formatter{std::string(DEFAULT_COLORED_FORMAT), std::string(DATETIME_FORMAT)};
  const std::pair<int, std::string> cases[] = {
      {SECRET, "\033[2;33m"}, {TRACE, "\033[2;37m"},    {DEBUG, "\033[37m"},
      {INFO, "\033[1;37m"},   {NOTICE, "\033[1;32m"},   {WARNING, "\033[1;33m"},
      {ERROR, "\033[31m"},    {CRITICAL, "\033[1;31m"}, {ESSENTIAL, "\033[1;36m"},
  };
  for (const auto& [level, colour] : cases) {
    SCOPED_TRACE(level);
    LogRecord r;
    make(r, level, "m");
    EXPECT_EQ(formatter.format(r), colour + "[" + std::to_string(zorv_level(level)) +
                                       "] [2024-05-17 09:03:07.045]\033[0m [               ] m"
                                       "   (kernel.cpp:42)");
  }
}

TEST(LevelTablesTest, ScalesTranslateBothWays) {
  for (const auto& [record, user] : LEVEL_TO_ZORV_LEVEL) {
    EXPECT_EQ(record, 10 * (10 - user));
    EXPECT_EQ(table_lookup(ZORV_LEVEL_TO_LEVEL, user), record);
    EXPECT_EQ(level_from_user(user), record);
    auto name = table_lookup(LEVEL_TO_NAME, record);
    ASSERT_TRUE(name);
    EXPECT_EQ(table_lookup(NAME_TO_LEVEL, *name), record);
  }
  EXPECT_EQ(level_from_user(30), 30);
  EXPECT_EQ(level_name(55), "Level 55");
  EXPECT_EQ(level_name(NOTSET), "NOTSET");
  EXPECT_THROW(level_from_user(-1), KeyError);
  EXPECT_EQ(LOG_COLORS.size(), 9u);
}

}  // namespace
}  // namespace zorv::logging
