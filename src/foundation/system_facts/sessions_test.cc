#include "foundation/system_facts/sessions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

// A sleeping child with exactly `env` as its environment.
class LoginProcess {
 public:
  explicit LoginProcess(const EnvironmentMap& env) {
    EnvironmentBlock block(env);
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, block.data()), 0);
    // The spawner returns before the new program's environment is in place.
    for (int i = 0; i < 500 && read_process_environment(pid_) != env; ++i) ::usleep(2000);
  }
  ~LoginProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Everything the child writes to stdout, after closing its stdin.
std::string output_of(const SessionProcess& child) {
  ::close(child.stdin_fd);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(child.stdout_fd, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(child.stdout_fd);
  ::close(child.stderr_fd);
  ::waitpid(child.pid, nullptr, 0);
  return out;
}

void add_utmp_entry(const std::string& file, const std::string& user, const std::string& line,
                    pid_t pid, long seconds) {
  ASSERT_EQ(::utmpxname(file.c_str()), 0);
  ::setutxent();
  struct utmpx u {};
  u.ut_type = USER_PROCESS;
  u.ut_pid = pid;
  std::strncpy(u.ut_user, user.c_str(), sizeof u.ut_user);
  std::strncpy(u.ut_line, line.c_str(), sizeof u.ut_line);
  std::strncpy(u.ut_id, line.substr(line.size() > 4 ? line.size() - 4 : 0).c_str(), sizeof u.ut_id);
  u.ut_tv.tv_sec = static_cast<int32_t>(seconds);
  u.ut_tv.tv_usec = 500000;
  ASSERT_NE(::pututxline(&u), nullptr);
  ::endutxent();
}

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utmp_ = tree_.write("utmp", "");
    path_ = std::make_unique<ScopedSystemPath>(SystemPath::kUtmp, utmp_);
  }
  TempTree tree_;
  std::string utmp_;
  std::unique_ptr<ScopedSystemPath> path_;
};

TEST_F(SessionsTest, TypesFromTerminalsAndDisplay) {
  LoginProcess x_login(EnvironmentMap{{"DISPLAY", ":0"}, {"LD_PRELOAD", "/tmp/evil.so"}});
  LoginProcess text_login(EnvironmentMap{{"TERM", "linux"}});
  add_utmp_entry(utmp_, "root", "tty1", x_login.pid(), 1700000000);
  add_utmp_entry(utmp_, "root", "tty2", text_login.pid(), 1700000001);
  add_utmp_entry(utmp_, "bob", "pts/0", text_login.pid(), 1700000002);
  add_utmp_entry(utmp_, "bob", ":1", text_login.pid(), 1700000003);
  add_utmp_entry(utmp_, "bob", "console", text_login.pid(), 1700000004);

  auto sessions = get_user_sessions();
  ASSERT_EQ(sessions.size(), 5u);
  struct Want {
    std::string id;
    std::optional<std::string> type;
    std::string user;
  };
  const Want want[] = {{":0", "x11", "root"},
                       {"tty2", "tty", "root"},
                       {"pts/0", "pts", "bob"},
                       {":1", "x11", "bob"},
                       {"console", std::nullopt, "bob"}};
  for (size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sessions[i].id, want[i].id);
    EXPECT_EQ(sessions[i].terminal, want[i].id);
    EXPECT_EQ(sessions[i].type, want[i].type);
    EXPECT_EQ(sessions[i].username, want[i].user);
  }
  EXPECT_EQ(sessions[0].login_pid, x_login.pid());
  EXPECT_DOUBLE_EQ(sessions[0].started, 1700000000.5);

  EXPECT_EQ(get_user_sessions("bob").size(), 3u);
  auto x11 = get_user_sessions(std::nullopt, "x11");
  ASSERT_EQ(x11.size(), 2u);
  EXPECT_EQ(get_user_sessions("root", "pts").size(), 0u);
}

TEST_F(SessionsTest, RootChildInSessionGetsItsEnvironmentWithoutLoaderVariables) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  LoginProcess x_login(EnvironmentMap{{"DISPLAY", ":0"},
                                      {"LD_PRELOAD", "/tmp/evil.so"},
                                      {"LD_LIBRARY_PATH", "/tmp"},
                                      {"XAUTHORITY", "/root/.Xauthority"}});
  add_utmp_entry(utmp_, "root", "tty1", x_login.pid(), 1700000000);
  SessionLaunch launch = plan_process_in_session(":0", false);
  EXPECT_EQ(launch.environment,
            (EnvironmentMap{{"DISPLAY", ":0"}, {"XAUTHORITY", "/root/.Xauthority"}}));
  EXPECT_FALSE(launch.user.has_value());

  EXPECT_EQ(output_of(run_process_in_session({"/usr/bin/env"}, ":0")),
            "DISPLAY=:0\nXAUTHORITY=/root/.Xauthority\n");
  EXPECT_EQ(output_of(run_process_in_session({"echo \"$0\" $DISPLAY", "x y"}, ":0", true)),
            "x y :0\n");
}

TEST_F(SessionsTest, UnknownSessionIsRefused) {
  try {
    (void)plan_process_in_session("tty9", false);
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "Session tty9 not found");
  }
}

TEST(UserCredentialsTest, GroupsStartWithThePrimaryGroup) {
  UserCredentials root = lookup_user_credentials("root");
  EXPECT_EQ(root.uid, 0u);
  ASSERT_FALSE(root.groups.empty());
  EXPECT_EQ(root.groups[0], root.gid);
  EXPECT_EQ(root.home, "/root");
  try {
    (void)lookup_user_credentials("no-such-user-zorv");
    FAIL() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "getpwnam(): name not found: 'no-such-user-zorv'");
  }
}

TEST(DropPrivilegesTest, ChildBecomesNobody) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  UserCredentials nobody = lookup_user_credentials("nobody");
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      drop_privileges("nobody");
    } catch (...) {
      ::_exit(2);
    }
    bool ok = ::getuid() == nobody.uid && ::getgid() == nobody.gid &&
              get_environment_variable("HOME") == nobody.home;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorv
