#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend/test_stack.h"

namespace zorv::backend {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zorv-logstore-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
    // The primary group of the user running the test: always there.
    group = ::getgrgid(::getgid())->gr_name;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::shared_ptr<MemoryBackend> backend(int64_t keep, int64_t max_size = kDefaultMaxLogSize) {
    auto store =
        std::make_shared<MemoryBackend>(Map{{"keepRotatedLogs", keep},
                                            {"maxLogSize", max_size},
                                            {"auditHardwareConfigFile", hardware_config_file()}});
    store->set_log_store(dir, group);
    return store;
  }
  std::string path(const std::string& type, const std::string& id) {
    return dir + "/" + type + "/" + id + ".log";
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string dir, group;
};

TEST_F(LogStoreTest, WritesRotatesAndCleansStrayCopies) {
  auto store = backend(2);
  std::string log = path("bootimage", "c1.dom.tld");
  {
    ScopedLogCapture records;
    store->call("log_write",
                {{"logType", "bootimage"}, {"data", "first\n"}, {"objectId", "C1.dom.tld"}});
    EXPECT_EQ(records.count_at_least(logging::ERROR), 0u);
  }
  EXPECT_EQ(mode_of(dir + "/bootimage"), 02770u);
  EXPECT_EQ(mode_of(log), 0640u);
  std::ofstream(log + ".old") << "stray";
  std::ofstream(log + ".7") << "beyond the kept copies";
  std::ofstream(dir + "/bootimage/c1.dom.tld.logx.1") << "another log's name";
  store->call("log_write",
              {{"logType", "bootimage"}, {"data", "second\n"}, {"objectId", "c1.dom.tld"}});
  store->call("log_write",
              {{"logType", "bootimage"}, {"data", "third\n"}, {"objectId", "c1.dom.tld"}});
  EXPECT_EQ(read_file(log), "third\n");
  EXPECT_EQ(read_file(log + ".1"), "second\n");
  EXPECT_EQ(read_file(log + ".2"), "first\n");
  EXPECT_EQ(mode_of(log + ".1"), 0640u);
  EXPECT_EQ(mode_of(log + ".2"), 0640u);
  EXPECT_FALSE(fs::exists(log + ".old"));
  EXPECT_FALSE(fs::exists(log + ".7"));
  EXPECT_TRUE(fs::exists(dir + "/bootimage/c1.dom.tld.logx.1"));

  EXPECT_EQ(
      store->call("log_read", {{"logType", "bootimage"}, {"objectId", "c1.dom.tld"}}).as_string(),
      "third\n");
  EXPECT_EQ(
      store->call("log_read", {{"logType", "instlog"}, {"objectId", "none.dom.tld"}}).as_string(),
      "");
  fs::create_directory(dir + "/zorvconfd");
  std::ofstream(dir + "/zorvconfd/zorvconfd.log") << "line one\nline two\nline three\n";
  EXPECT_EQ(store->call("log_read", {{"logType", "zorvconfd"}}).as_string(),
            "line one\nline two\nline three\n");
  EXPECT_EQ(store->call("log_read", {{"logType", "zorvconfd"}, {"maxSize", 12}}).as_string(),
            "line three\n");
}

// Every object's logs share the type directory, and an object id may begin
// with another object's log file name: writing one never touches the other.
TEST_F(LogStoreTest, WritingOneLogLeavesLogsOfLongerObjectIdsAlone) {
  for (int64_t keep : {0, 2}) {
    SCOPED_TRACE(keep);
    auto store = backend(keep);
    const std::string other = path("instlog", "pc1.log.example.org");
    const std::string other_files[] = {other, other + ".1", other + ".7", other + ".old"};
    fs::create_directories(dir + "/instlog");
    for (const auto& file : other_files) std::ofstream(file) << "the other object's";
    std::ofstream(path("instlog", "pc1") + ".9") << "stray";
    store->call("log_write", {{"logType", "instlog"}, {"data", "mine\n"}, {"objectId", "pc1"}});
    for (const auto& file : other_files) EXPECT_EQ(read_file(file), "the other object's") << file;
    EXPECT_FALSE(fs::exists(path("instlog", "pc1") + ".9"));
    EXPECT_EQ(read_file(path("instlog", "pc1")), "mine\n");
    fs::remove_all(dir + "/instlog");
  }
}

// Strays are swept when the log rotates; an append that does not rotate
// leaves the directory as it is.
TEST_F(LogStoreTest, AppendWithoutRotationSweepsNothing) {
  auto store = backend(1);
  const std::string log = path("instlog", "c1.dom.tld");
  store->call("log_write", {{"logType", "instlog"}, {"data", "a\n"}, {"objectId", "c1.dom.tld"}});
  std::ofstream(log + ".5") << "stray";
  store->call(
      "log_write",
      {{"logType", "instlog"}, {"data", "b\n"}, {"objectId", "c1.dom.tld"}, {"append", true}});
  EXPECT_EQ(read_file(log), "a\nb\n");
  EXPECT_TRUE(fs::exists(log + ".5"));
  store->call("log_write", {{"logType", "instlog"}, {"data", "c\n"}, {"objectId", "c1.dom.tld"}});
  EXPECT_FALSE(fs::exists(log + ".5"));
  EXPECT_EQ(read_file(log + ".1"), "a\nb\n");
}

TEST_F(LogStoreTest, RefusalsTouchNothing) {
  auto store = backend(0);
  struct Case {
    Map args;
    const char* method;
    std::string error;
  } cases[] = {
      {{{"logType", "nosuch"}, {"data", "x"}, {"objectId", "c1.dom.tld"}},
       "log_write",
       "BackendBadValueError: Unknown log type 'nosuch'"},
      {{{"logType", "bootimage"}, {"data", "x"}},
       "log_write",
       "BackendBadValueError: Writing bootimage log requires an objectId"},
      {{{"logType", "bootimage"}, {"data", "x"}, {"objectId", "../../etc/passwd"}},
       "log_write",
       "ValueError: Bad object id: '../../etc/passwd'"},
      {{{"logType", "instlog"}},
       "log_read",
       "BackendBadValueError: Log type 'instlog' requires objectId"},
      {{{"logType", "x"}}, "log_read", "BackendBadValueError: Unknown log type 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of([&] { store->call(c.method, c.args); }), c.error);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  Value config = store->call("backend_getSystemConfiguration", {});
  EXPECT_EQ(config.repr(),
            "{'log': {'size_limit': 5000000, 'keep_rotated': 0, 'types': ['bootimage', "
            "'clientconnect', 'instlog', 'zorvconfd', 'userlogin', 'winpe']}}");
}

TEST_F(LogStoreTest, SizeLimits) {
  auto store = backend(0);
  // The hard limit keeps the tail from its first line start.
  std::string big(10000100, 'a');
  big[100 + 500] = '\n';
  store->call("log_write", {{"logType", "winpe"}, {"data", big}, {"objectId", "c1.dom.tld"}});
  EXPECT_EQ(fs::file_size(path("winpe", "c1.dom.tld")), 9999499u);

  // Appending up to the maximum size grows the log; one byte more starts anew.
  std::string log = path("instlog", "c1.dom.tld");
  store->call(
      "log_write",
      {{"logType", "instlog"}, {"data", std::string(4999990, 'x')}, {"objectId", "c1.dom.tld"}});
  store->call("log_write", {{"logType", "instlog"},
                            {"data", std::string(10, 'y')},
                            {"objectId", "c1.dom.tld"},
                            {"append", true}});
  EXPECT_EQ(fs::file_size(log), 5000000u);
  store->call("log_write", {{"logType", "instlog"},
                            {"data", std::string(11, 'z')},
                            {"objectId", "c1.dom.tld"},
                            {"append", true}});
  EXPECT_EQ(read_file(log), std::string(11, 'z'));
}

TEST_F(LogStoreTest, ConcurrentAppendsAreNotInterleavedOrLost) {
  auto store = backend(0);
  constexpr int kThreads = 6, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        store->call("log_write", {{"logType", "clientconnect"},
                                  {"data", fmt::format("{}:{}\n", t, std::string(2000, 'a' + t))},
                                  {"objectId", "c1.dom.tld"},
                                  {"append", true}});
    });
  for (auto& thread : threads) thread.join();
  std::istringstream text(read_file(path("clientconnect", "c1.dom.tld")));
  int lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    ASSERT_EQ(line.size(), 2002u);
    EXPECT_EQ(line.find_first_not_of(line[2], 2), std::string::npos);
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace zorv::backend
