#include "foundation/logging/handlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/errors.h"
#include "foundation/logging/log_exception.h"
#include "foundation/logging/logging_test_util.h"
#include "foundation/logging/observable_handler.h"

namespace zorv::logging {
namespace {

namespace fs = std::filesystem;

class HandlersTest : public LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    char dir[] = "/tmp/zorv-handlers-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
  }
  void TearDown() override {
    LoggingTest::TearDown();
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(HandlersTest, LinesShowTheCallersFileAndLine) {
  auto console = capture(LOG_DEBUG, std::string(DEFAULT_FORMAT));
  get_logger("zorv.test.site").info("here");
  const int line = __LINE__ - 1;
  std::regex pattern(
      R"(^\[6\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[ {15}\] here   \(handlers_test\.cc:(\d+)\)$)");
  auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, pattern)) << lines[0];
  EXPECT_EQ(std::stoi(m[1]), line);
}

TEST_F(HandlersTest, RotationKeepsTheBackupCount) {
  const fs::path log = dir_ / "log";
  LoggingConfig c;
  c.log_file = log.string();
  c.file_level = LOG_DEBUG;
  c.file_format = "%(message)s";
  c.file_rotate_max_bytes = 100;
  c.file_rotate_backup_count = 2;
  logging_config(c);
  Logger& logger = get_logger("zorv.test.rotate");
  // 30-byte lines: three fit below 100 bytes, the fourth would reach it.
  for (int i = 0; i < 10; ++i) logger.info("line {:02d} {}", i, std::string(21, 'x'));
  EXPECT_EQ(read(log), "line 09 " + std::string(21, 'x') + "\n");
  EXPECT_EQ(fs::file_size(dir_ / "log.1"), 90u);
  EXPECT_EQ(read(dir_ / "log.1").substr(0, 7), "line 06");
  EXPECT_EQ(read(dir_ / "log.2").substr(0, 7), "line 03");
  EXPECT_FALSE(fs::exists(dir_ / "log.3"));
}

TEST_F(HandlersTest, OverlongLinesDoNotRotateAnEmptyFile) {
  RotatingFileHandler handler((dir_ / "log").string(), 10, 3);
  auto record = [](std::string message) {
    auto r = std::make_unique<LogRecord>();
    r->message = std::move(message);
    r->levelno = INFO;
    return r;
  };
  handler.handle(*record("longer than ten bytes"));
  handler.handle(*record("again longer than ten"));
  EXPECT_EQ(read(dir_ / "log"), "again longer than ten\n");
  EXPECT_EQ(read(dir_ / "log.1"), "longer than ten bytes\n");
  EXPECT_FALSE(fs::exists(dir_ / "log.2"));
}

TEST_F(HandlersTest, ThreadsNeverInterleaveWithinALine) {
  const fs::path log = dir_ / "log";
  LoggingConfig c;
  c.log_file = log.string();
  c.file_level = LOG_DEBUG;
  logging_config(c);
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      LogContext scope(Value::map({{"thread", Value(t)}}));
      for (int i = 0; i < kLines; ++i)
        get_logger("zorv.test.threads")
            .debug("thread {} line {} {}", t, i, std::string(t * 7, '='));
    });
  for (auto& t : threads) t.join();
  std::regex pattern(
      R"(^\[7\] \[[-0-9: .]{23}\] \[(\d)\s{14}\] thread (\d) line \d+ (=*)   \(handlers_test\.cc:\d+\)$)");
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_EQ(m[3].length(), std::stoul(m[2]) * 7);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

class RecordingObserver : public LogObserver {
 public:
  void messageChanged(ObservableHandler& subject, const std::string& message) override {
    EXPECT_EQ(&subject, &observable_handler());
    messages.push_back(message);
  }
  std::vector<std::string> messages;
};

class ThrowingObserver : public LogObserver {
 public:
  void messageChanged(ObservableHandler&, const std::string&) override {
    throw ValueError("observer broke with topsecret");
  }
};

// Logs from inside the observer: must not deadlock, and sees its own line.
class ReentrantObserver : public LogObserver {
 public:
  void messageChanged(ObservableHandler&, const std::string& message) override {
    if (message == "outer") get_logger("zorv.test.reentrant").warning("inner");
    messages.push_back(message);
  }
  std::vector<std::string> messages;
};

TEST_F(HandlersTest, ObserversGetMaskedTextAndFailuresAreReported) {
  secret_filter().add_secrets({"topsecret"});
  auto first = std::make_shared<ThrowingObserver>();
  auto second = std::make_shared<RecordingObserver>();
  observable_handler().attach_observer(first);
  observable_handler().attach_observer(second);
  observable_handler().attach_observer(second);
  EXPECT_EQ(observable_handler().observers().size(), 2u);
  EXPECT_EQ(get_all_handlers({HandlerKind::Observable}).size(), 1u);

  testing::internal::CaptureStderr();
  get_logger("zorv.test.observe").warning("key {}", "topsecret");
  get_logger("zorv.test.observe").error("next");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(second->messages, (std::vector<std::string>{"key ***secret***", "next"}));
  EXPECT_NE(err.find("Logging error:\nTraceback (most recent call last):\n"
                     "ValueError: observer broke with ***secret***\nrecord: {'name': "
                     "'zorv.test.observe', 'levelno': 60,"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("topsecret"), std::string::npos);

  observable_handler().detach_observer(*first);
  EXPECT_EQ(get_all_handlers({HandlerKind::Observable}).size(), 1u);
  observable_handler().detach_observer(*second);
  EXPECT_EQ(get_all_handlers({HandlerKind::Observable}).size(), 0u);
  observable_handler().attach_observer(second);
  EXPECT_EQ(get_all_handlers({HandlerKind::Observable}).size(), 1u);
  observable_handler().detach_observer(*second);
}

TEST_F(HandlersTest, ObserversMayLogThemselves) {
  auto observer = std::make_shared<ReentrantObserver>();
  observable_handler().attach_observer(observer);
  get_logger("zorv.test.reentrant").warning("outer");
  observable_handler().detach_observer(*observer);
  EXPECT_EQ(observer->messages, (std::vector<std::string>{"inner", "outer"}));
}

TEST_F(HandlersTest, ReportFileIsPrivateAndMasked) {
  setenv("TMPDIR", dir_.c_str(), 1);
  secret_filter().add_secrets({"topsecret"});
  FailureInfo failure{"OSError", "cannot write topsecret", "  File \"x.py\", line 1\n", 0, "", ""};
  handle_log_exception(failure, nullptr, /*to_stderr=*/false, /*temp_file=*/true);
  unsetenv("TMPDIR");
  std::string path = log_exception_file();
  ASSERT_FALSE(path.empty());
  if (path.rfind(dir_.string(), 0) != 0) GTEST_SKIP() << "report file made by an earlier test";
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex("log_exception_\\d+_\\w{6}\\.txt")));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(path),
            "Logging error:\nTraceback (most recent call last):\n  File \"x.py\", line 1\n"
            "OSError: cannot write ***secret***\n");
}

TEST_F(HandlersTest, PermissionFailuresDescribeTheFile) {
  const fs::path file = dir_ / "locked";
  std::ofstream(file) << "x";
  fs::permissions(file, fs::perms::owner_read);
  FailureInfo failure{"PermissionError", "denied", "", EACCES, file.string(), ""};
  std::string report = log_exception_report(failure);
  std::string want = "Logging error:\nFile permissions: 0o400, owner: " + std::to_string(getuid()) +
                     ", group: " + std::to_string(getgid()) +
                     "\nProcess uid: " + std::to_string(geteuid()) +
                     ", gid: " + std::to_string(getegid()) +
                     "\nTraceback (most recent call last):\nPermissionError: denied\n";
  EXPECT_EQ(report, want);
}

TEST_F(HandlersTest, RealTerminalGetsColoursAFileDoesNot) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto terminal = std::make_shared<FdStream>(slave, "<pty>");
  LoggingConfig c;
  c.stderr_level = LOG_INFO;
  c.stderr_file = terminal;
  logging_config(c);
  get_logger("zorv.test.pty").notice("coloured");
  char buffer[512];
  ssize_t n = ::read(master, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  std::string text(buffer, n);
  EXPECT_EQ(text.rfind("\033[1;32m[5] [", 0), 0u) << text;

  int file = ::open((dir_ / "console").c_str(), O_WRONLY | O_CREAT, 0600);
  c.stderr_file = std::make_shared<FdStream>(file, "<file>");
  logging_config(c);
  get_logger("zorv.test.pty").notice("plain");
  EXPECT_EQ(read(dir_ / "console").find('\033'), std::string::npos);
  EXPECT_EQ(read(dir_ / "console").rfind("[5] [", 0), 0u);
  reset_logging();
  ::close(file);
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace zorv::logging
