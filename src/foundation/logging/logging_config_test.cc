#include "foundation/logging/logging_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "foundation/errors.h"
#include "foundation/logging/logging_test_util.h"
#include "foundation/logging/styled_console.h"

namespace zorv::logging {
namespace {

class LoggingConfigTest : public LoggingTest {
 public:
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    char dir[] = "/tmp/zorv-logcfg-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    LoggingTest::TearDown();
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string dir_;
};

struct HandlerView {
  std::string name;
  HandlerKind kind;
  int level;
  bool operator==(const HandlerView&) const = default;
};

std::vector<HandlerView> handler_views() {
  std::vector<HandlerView> out;
  for (const auto& h : get_all_handlers()) out.push_back({h->name(), h->kind(), h->level()});
  return out;
}

void PrintTo(const HandlerView& v, std::ostream* os) {
  *os << "{" << v.name << ", " << handler_kind_name(v.kind) << ", " << v.level << "}";
}

LoggingConfig stderr_config(int level, std::shared_ptr<LogStream> stream = nullptr) {
  LoggingConfig c;
  c.stderr_level = level;
  c.stderr_file = std::move(stream);
  return c;
}

TEST_F(LoggingConfigTest, StartUpStateIsOneConsoleHandlerAtWarning) {
  EXPECT_EQ(handler_views(),
            (std::vector<HandlerView>{{"zorv_stderr_handler", HandlerKind::Stream, WARNING}}));
  EXPECT_EQ(get_logger().level(), WARNING);
  EXPECT_EQ(logging_state().stderr_level, WARNING);
}

TEST_F(LoggingConfigTest, CallSequencesGiveTheseHandlers) {
  const std::string stderr_name(kStderrHandlerName), file_name(kFileHandlerName);
  struct Case {
    std::string title;
    std::function<void(LoggingConfigTest&)> calls;
    std::vector<HandlerView> want;
    int root_level;
  };
  auto file_config = [](std::string path, std::optional<int> level = {}) {
    LoggingConfig c;
    c.log_file = std::move(path);
    c.file_level = level;
    return c;
  };
  const Case cases[] = {
      {"stderr level 0 keeps the handler at NONE",
       [](auto&) { logging_config(stderr_config(LOG_NONE)); },
       {{stderr_name, HandlerKind::Stream, NONE}},
       NONE},
      {"level 0 with a new stream removes the console handler",
       [](auto&) { logging_config(stderr_config(0, std::make_shared<CaptureStream>())); },
       {},
       NONE},
      {"file level 7",
       [&](auto& t) { logging_config(file_config(t.file("a"), 7)); },
       {{stderr_name, HandlerKind::Stream, WARNING}, {file_name, HandlerKind::File, DEBUG}},
       DEBUG},
      {"file level 30",
       [&](auto& t) { logging_config(file_config(t.file("a"), 30)); },
       {{stderr_name, HandlerKind::Stream, WARNING}, {file_name, HandlerKind::File, DEBUG}},
       DEBUG},
      {"second log file replaces the named one, a foreign one stays",
       [&](auto& t) {
         auto foreign = std::make_shared<FileHandler>(t.file("foreign"), ERROR);
         foreign->set_name("foreign");
         get_logger().add_handler(foreign);
         logging_config(file_config(t.file("a"), LOG_INFO));
         logging_config(file_config(t.file("b")));
       },
       {{stderr_name, HandlerKind::Stream, WARNING},
        {"foreign", HandlerKind::File, INFO},
        {file_name, HandlerKind::File, NOTSET}},
       INFO},
      {"remove_handlers replaces every file handler",
       [&](auto& t) {
         get_logger().add_handler(std::make_shared<FileHandler>(t.file("foreign")));
         init_logging(std::nullopt, std::nullopt, t.file("a"), LOG_DEBUG);
       },
       {{stderr_name, HandlerKind::Stream, WARNING}, {file_name, HandlerKind::File, DEBUG}},
       DEBUG},
      {"rotation gives a rotating file handler",
       [&](auto& t) {
         LoggingConfig c = file_config(t.file("a"), LOG_TRACE);
         c.file_rotate_max_bytes = 1000;
         c.file_rotate_backup_count = 2;
         logging_config(c);
       },
       {{stderr_name, HandlerKind::Stream, WARNING}, {file_name, HandlerKind::RotatingFile, TRACE}},
       TRACE},
      {"netboot set-up",
       [&](auto& t) {
         LoggingConfig c = file_config(t.file("log"), LOG_DEBUG);
         c.stderr_level = LOG_NONE;
         logging_config(c);
         logging_config(file_config(t.file("log"), LOG_ERROR));
       },
       {{stderr_name, HandlerKind::Stream, NONE}, {file_name, HandlerKind::File, ERROR}},
       ERROR},
      {"all handlers removed", [](auto&) { remove_all_handlers(); }, {}, WARNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    reset_logging();
    c.calls(*this);
    EXPECT_EQ(handler_views(), c.want);
    EXPECT_EQ(get_logger().level(), c.root_level);
  }
}

TEST_F(LoggingConfigTest, LoggerLevelsMatchAtTheStartOfTheName) {
  Logger& general = get_logger("zorv.general");
  Logger& common = get_logger("zorvcommon.general");
  Logger& other = get_logger("a.zorv");
  LoggingConfig c;
  c.logger_levels = {{{"zorv", 9}, {"nothing", std::nullopt}}};
  logging_config(c);
  EXPECT_EQ(general.level(), SECRET);
  EXPECT_EQ(common.level(), SECRET);
  EXPECT_EQ(other.level(), NOTSET);
  auto levels = get_logger_levels();
  auto find = [&](const std::string& name) {
    for (const auto& [n, l] : levels)
      if (n == name) return l;
    return -1;
  };
  EXPECT_EQ(find("zorv.general"), 9);
  EXPECT_EQ(find("root"), 4);
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
  general.set_level(NOTSET);
  common.set_level(NOTSET);
}

TEST_F(LoggingConfigTest, BadExpressionFailsAfterTheHandlersGotMaskingFormatters) {
  LoggingConfig c;
  c.log_file = file("log");
  c.logger_levels = {{{"zorv(", 9}}};
  try {
    logging_config(c);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(),
              "Invalid regular expression 'zorv(': missing closing parenthesis at position 5");
  }
  auto handlers = get_all_handlers();
  ASSERT_EQ(handlers.size(), 2u);
  for (const auto& h : handlers)
    EXPECT_TRUE(dynamic_cast<const ContextSecretFormatter*>(h->formatter().get()));
}

TEST_F(LoggingConfigTest, RefusedCallsChangeNothingOrKeepWhatWasRemoved) {
  LoggingConfig negative;
  negative.stderr_level = -1;
  negative.log_file = file("x");
  EXPECT_THROW(logging_config(negative), KeyError);
  EXPECT_EQ(handler_views().size(), 1u);

  logging_config([&] {
    LoggingConfig c;
    c.log_file = file("a");
    return c;
  }());
  LoggingConfig unopenable;
  unopenable.log_file = file("missing/dir/log");
  try {
    logging_config(unopenable);
    FAIL();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
  EXPECT_EQ(get_all_handlers({HandlerKind::File}).size(), 0u);
}

TEST_F(LoggingConfigTest, ConsoleLinesAreColouredOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    reset_logging();
    auto stream = std::make_shared<CaptureStream>(terminal);
    logging_config(stderr_config(LOG_INFO, stream));
    get_logger("zorv.test.colour").info("hello");
    std::string text = stream->text();
    EXPECT_EQ(text.find('\033') != std::string::npos, terminal) << text;
    if (terminal) {
      EXPECT_EQ(text.rfind("\033[1;37m[6] [", 0), 0u) << text;
    }
  }
  EXPECT_EQ(logging_state().stderr_format, std::string(DEFAULT_COLORED_FORMAT));
}

TEST_F(LoggingConfigTest, StyledConsoleShowsBracketsOfTheMessageAsText) {
  auto target = std::make_shared<CaptureStream>();
  auto console = std::make_shared<StyledConsole>(target, true);
  logging_config(stderr_config(LOG_INFO, console));
  ASSERT_EQ(get_all_handlers({HandlerKind::RichConsole}).size(), 1u);
  get_logger("zorv.test.rich").warning("Attempt {} failed with [{}] [bold]x[/bold] \\[", 1, "Err");
  std::string text = target->text();
  EXPECT_EQ(text.rfind("\033[1m\033[93m[4] [", 0), 0u) << text;
  EXPECT_NE(text.find("failed with [Err] [bold]x[/bold] \\[   ("), std::string::npos) << text;
  EXPECT_EQ(markup_pair("thin_white"), std::make_pair(std::string("[not bold][rgb(48,48,48)]"),
                                                      std::string("[/rgb(48,48,48)][/not bold]")));
  EXPECT_EQ(markup_pair("bold_red").first, "[bold][bright_red]");
  EXPECT_EQ(markup_pair("red").second, "[/red][/not bold]");
  EXPECT_EQ(render_markup("[bold]a[/bold] [x] \\[bold]", false), "a [x] [bold]");
}

TEST_F(LoggingConfigTest, UseLoggingConfigRestoresWhatChanged) {
  auto stream = std::make_shared<CaptureStream>();
  logging_config(stderr_config(LOG_WARNING, stream));
  {
    LoggingConfig c;
    c.stderr_level = LOG_DEBUG;
    c.stderr_format = "%(message)s";
    UseLoggingConfig scope(c);
    get_logger("zorv.test.scope").debug("inside");
  }
  get_logger("zorv.test.scope").debug("outside");
  EXPECT_EQ(stream->lines(), std::vector<std::string>{"inside"});
  EXPECT_EQ(logging_state().stderr_level, WARNING);
  EXPECT_EQ(logging_state().stderr_format, std::string(DEFAULT_COLORED_FORMAT));
}

TEST_F(LoggingConfigTest, LoggerInfoNamesHandlersInQuotes) {
  std::string info = logger_info();
  EXPECT_NE(info.find("- Logger: <Logger root (WARNING)>\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  - Handler: <StreamHandler \"zorv_stderr_handler\" <stderr> (WARNING)> \n"),
            std::string::npos)
      << info;
  // Standard error is no terminal here: the colour fields are gone.
  EXPECT_NE(info.find("    - Formatter: <ContextSecretFormatter <Formatter fmt='[%(zorvlevel)d]"),
            std::string::npos)
      << info;
}

TEST_F(LoggingConfigTest, LevelsAreInheritedThroughTheDottedHierarchy) {
  Logger& child = get_logger("zorv.test.tree.a.b");
  EXPECT_EQ(child.parent(), &get_logger());
  Logger& middle = get_logger("zorv.test.tree.a");
  EXPECT_EQ(child.parent(), &middle);
  middle.set_level(DEBUG);
  EXPECT_EQ(child.effective_level(), DEBUG);
  EXPECT_TRUE(child.is_enabled_for(DEBUG));
  EXPECT_FALSE(child.is_enabled_for(TRACE));
  child.set_level(ERROR);
  EXPECT_FALSE(child.is_enabled_for(WARNING));
  middle.set_level(NOTSET);
  child.set_level(NOTSET);
  EXPECT_EQ(child.effective_level(), WARNING);
  EXPECT_EQ(&get_logger("root"), &get_logger(""));
}

TEST_F(LoggingConfigTest, RecordsTravelUpUntilALoggerDoesNotPropagate) {
  auto root_stream = capture(LOG_DEBUG, "root %(message)s");
  auto middle_stream = std::make_shared<CaptureStream>();
  auto middle_handler = std::make_shared<StreamHandler>(middle_stream);
  middle_handler->set_formatter(std::make_shared<Formatter>("middle %(message)s"));
  Logger& middle = get_logger("zorv.test.chain");
  middle.add_handler(middle_handler);
  Logger& child = get_logger("zorv.test.chain.child");
  child.info("one");
  middle.set_propagate(false);
  child.info("two");
  middle.set_propagate(true);
  middle.remove_handler(*middle_handler);
  child.info("three");
  EXPECT_EQ(middle_stream->lines(), (std::vector<std::string>{"middle one", "middle two"}));
  EXPECT_EQ(root_stream->lines(), (std::vector<std::string>{"root one", "root three"}));
}

}  // namespace
}  // namespace zorv::logging
