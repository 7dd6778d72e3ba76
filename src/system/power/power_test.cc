#include "system/power/power.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/hooks.h"
#include "system/system_paths.h"
#include "system/testing/stub_tools.h"

namespace zorv::system {
namespace {

namespace fs = std::filesystem;

std::string wait_for_log(const StubTools& tools, const std::string& name) {
  for (int i = 0; i < 1500; ++i) {  // up to 30 s on a loaded machine
    std::string log = tools.log(name);
    if (!log.empty()) return log;
    ::usleep(20000);
  }
  return {};
}

class WaitHook : public SystemHook {
 public:
  std::optional<HookArgs> call(std::string_view method, const HookArgs&, const Value&,
                               std::exception_ptr) override {
    if (method == "pre_halt") return HookArgs{HookValue(Value("0"))};
    return std::nullopt;
  }
};

TEST(PowerTest, RebootAndHaltStartShutdownDetached) {
  StubTools tools;
  tools.add("shutdown");
  tools.add("sleep", "exit 0");  // records the wait instead of sleeping
  struct Case {
    Value wait;
    std::string sleep_log;
  };
  const Case cases[] = {{Value(0), ""}, {Value(-5), ""}, {Value("3"), "3\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait.repr());
    fs::remove(tools.dir() / "shutdown.log");
    fs::remove(tools.dir() / "sleep.log");
    reboot(c.wait);
    EXPECT_EQ(wait_for_log(tools, "shutdown"), "-r\nnow\n");
    EXPECT_EQ(tools.log("sleep"), c.sleep_log);
  }
  fs::remove(tools.dir() / "shutdown.log");
  auto hook = std::make_shared<WaitHook>();
  addSystemHook(hook);
  halt(Value(30));  // the pre_halt hook makes it 0: no sleep
  removeSystemHook(*hook);
  EXPECT_EQ(wait_for_log(tools, "shutdown"), "-h\nnow\n");
  EXPECT_THROW(halt(Value("soon")), ValueError);
}

TEST(PowerTest, DaemonizeDetachesOntoDevNull) {
  StubTools tools;  // only for its temporary directory
  fs::path report = tools.dir() / "daemon";
  const pid_t our_session = ::getsid(0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    daemonize();  // returns in the grandchild only
    char cwd[64] = {};
    (void)!::getcwd(cwd, sizeof cwd);
    std::ofstream out(report.string() + ".tmp");
    // A new session whose leader (the first child) is gone: no terminal again.
    out << (::getsid(0) != our_session) << (::getsid(0) != ::getpid()) << " " << cwd << " "
        << fs::read_symlink("/proc/self/fd/0").string() << " "
        << fs::read_symlink("/proc/self/fd/2").string() << "\n";
    out.close();
    fs::rename(report.string() + ".tmp", report);
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 1500 && !fs::exists(report); ++i) ::usleep(20000);
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "11 / /dev/null /dev/null");
}

TEST(PowerTest, SetLocalSystemTimeRunsDate) {
  StubTools tools;
  tools.add("date");
  setLocalSystemTime("2014-07-15 13:20:24.085661");
  setLocalSystemTime("2014-07-15 13:20:24.5");
  setLocalSystemTime("15.07.2014");  // logged, not raised
  EXPECT_EQ(tools.log("date"),
            "--set=2014-7-15 13:20:24.085661\n--set=2014-7-15 13:20:24.500000\n");
  try {
    setLocalSystemTime("");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(),
              "Invalid timestring given. It should be in format like: '2014-07-15 "
              "13:20:24.085661'");
  }
}

struct FakeProc {
  fs::path dir;
  SystemPaths saved = system_paths();
  FakeProc() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-proc-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    system_paths().proc = dir.string();
  }
  ~FakeProc() {
    system_paths() = saved;
    fs::remove_all(dir);
  }
  void add(int pid, std::vector<std::string> env) {
    fs::create_directory(dir / std::to_string(pid));
    std::ofstream out(dir / std::to_string(pid) / "environ", std::ios::binary);
    for (const auto& e : env) out << e << '\0';
  }
};

TEST(SessionTest, UserSessionsBeforeGreeterSortedByDisplayNumber) {
  FakeProc proc;
  proc.add(10, {"USER=gdm", "DISPLAY=:0", "XDG_SESSION_CLASS=greeter", "XAUTHORITY=/g"});
  proc.add(11, {"USER=anna", "DISPLAY=:10", "HOST=desk"});
  proc.add(12,
           {"USER=bob", "DISPLAY=:1", "XAUTHORITY=/home/bob/.Xauthority", "LD_PRELOAD=/tmp/evil.so",
            "BASH_ENV=/tmp/x", "LC_TIME=de_DE.UTF-8", "PATH=/tmp/evil"});
  proc.add(13, {"USER=x", "DISPLAY=:1024"});
  proc.add(14, {"DISPLAY=:5"});
  EXPECT_EQ(getActiveSessionIds(), (std::vector<std::string>{":1", ":10"}));
  EXPECT_EQ(getActiveSessionId(), Value(":1"));
  EXPECT_EQ(getSessionInformation(Value(":10")),
            Value::map({{"SessionId", ":10"}, {"DomainName", "desk"}, {"UserName", "anna"}}));
  FakeProc greeter_only;
  greeter_only.add(10, {"USER=gdm", "DISPLAY=:0", "XDG_SESSION_CLASS=greeter"});
  EXPECT_EQ(getActiveSessionIds(), (std::vector<std::string>{":0"}));
}

TEST(SessionTest, GrantSessionAccessTakesOnlyDisplayVariables) {
  FakeProc proc;
  proc.add(12,
           {"USER=bob", "DISPLAY=:1", "XAUTHORITY=/home/bob/.Xauthority", "LD_PRELOAD=/tmp/evil.so",
            "BASH_ENV=/tmp/x", "LC_TIME=de_DE.UTF-8", "PATH=/tmp/evil", "PYTHONPATH=/tmp/evil"});
  StubTools tools;
  tools.add("sudo", "echo \"$LD_PRELOAD|$BASH_ENV|$DISPLAY\" > \"$log.env\"");
  Environment env = grant_session_access("root", ":1");
  EXPECT_EQ(env["DISPLAY"], ":1");
  EXPECT_EQ(env["XAUTHORITY"], "/home/bob/.Xauthority");
  EXPECT_EQ(env["LC_TIME"], "de_DE.UTF-8");
  for (const char* bad : {"LD_PRELOAD", "BASH_ENV", "PYTHONPATH"}) EXPECT_EQ(env.count(bad), 0u);
  EXPECT_NE(env["PATH"], "/tmp/evil");
  std::string log = tools.log("sudo");
  EXPECT_EQ(log.substr(0, 3), "-u\n");
  EXPECT_NE(log.find("xhost\n+si:localuser:root\n"), std::string::npos);
  try {
    (void)grant_session_access("root", ":7");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Session :7 not found");
  }
}

TEST(SessionTest, RunCommandInSessionTimesOutInWholeTenths) {
  try {
    (void)runCommandInSession(Value("sleep 5"), Value(), true, Value(1));
    FAIL();
  } catch (const RuntimeError& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Timed out after 1.0 seconds while waiting for process ", 0), 0u) << text;
  }
  auto result = runCommandInSession(Value("sleep 5"), Value(), false);
  ASSERT_TRUE(result.process);
  EXPECT_EQ(result.pid, result.process->pid());
  result.process->kill(9);
  EXPECT_EQ(result.process->wait(), -9);
  auto done = runCommandInSession(Value("exit 3"));
  EXPECT_FALSE(done.process);  // a non-zero exit code is only logged
}

}  // namespace
}  // namespace zorv::system
