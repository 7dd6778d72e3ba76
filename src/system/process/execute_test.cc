#include "system/process/execute.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/process/process.h"

namespace zorv::system {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

ExecuteOptions accepting(AcceptedExitCodes codes) {
  ExecuteOptions o;
  o.ignoreExitCode = std::move(codes);
  return o;
}
ExecuteOptions with_stdin(std::string data) {
  ExecuteOptions o;
  o.stdin_data = std::move(data);
  return o;
}
ExecuteOptions with_timeout(int64_t seconds) {
  ExecuteOptions o;
  o.timeout = seconds;
  return o;
}
ExecuteOptions stderr_options(bool exit_on_stderr, bool capture) {
  ExecuteOptions o;
  o.exitOnStderr = exit_on_stderr;
  o.captureStderr = capture;
  return o;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-exec-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& p, const std::string& content, fs::perms perms) {
  std::ofstream(p) << content;
  fs::permissions(p, perms);
}

template <typename E, typename F>
std::string expect_throw(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

TEST(ExecuteTest, SplitsOutputIntoLines) {
  struct Case {
    std::string command;
    Lines want;
  };
  const Case cases[] = {
      {"true", {}},
      {"printf 'a\\nb\\n'", {"a", "b", ""}},
      {"printf 'a\\r\\nb'", {"a\r", "b"}},
      {"printf 'x\\377y\\n'", {"x\xEF\xBF\xBDy", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(execute_shell(c.command), c.want);
  }
}

TEST(ExecuteTest, ExitCodesAgainstAcceptedCodes) {
  EXPECT_EQ(execute_shell("exit 1", accepting({false, {1}})), Lines{});
  EXPECT_EQ(expect_throw<RuntimeError>([] { (void)execute_shell("echo out; exit 2"); }),
            "Command 'echo out; exit 2' failed (2):\nout\n");
  EXPECT_EQ(expect_throw<RuntimeError>([] {
              (void)execute_shell("exit 2", accepting({false, {1}}));
            }),
            "Command 'exit 2' failed (2):\n");
  // A signal gives the negated signal number, accepted only by "all".
  EXPECT_EQ(expect_throw<RuntimeError>([] { (void)execute_shell("kill -9 $$"); }),
            "Command 'kill -9 $$' failed (-9):\n");
  EXPECT_EQ(execute_shell("kill -9 $$", accepting(AcceptedExitCodes::any())), Lines{});
}

TEST(ExecuteTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  ExecuteOptions options;
  auto lines = execute_shell(
      "head -c 8388608 /dev/zero | tr '\\0' a; head -c 8388608 /dev/zero | tr '\\0' b >&2",
      options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2u * 8388608);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), 'b'), 8388608);
}

TEST(ExecuteTest, StdinLargerThanPipeBufferIsWrittenAndClosed) {
  std::string data(4 * 1024 * 1024, 'x');
  data += "\nend";
  auto lines = execute_argv({"cat"}, with_stdin(data));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 4u * 1024 * 1024);
  EXPECT_EQ(lines[1], "end");
  // Without data stdin is /dev/null: a reader ends at once.
  EXPECT_EQ(execute_argv({"cat"}), Lines{});
}

TEST(ExecuteTest, TimeOutKillsTheChildAndItsGroup) {
  TempDir dir;
  fs::path pidfile = dir.path / "pid";
  std::string cmd = "sleep 30 & echo $! > " + pidfile.string() + "; wait";
  std::string text = expect_throw<RuntimeError>([&] { (void)execute_shell(cmd, with_timeout(3)); });
  EXPECT_EQ(text.rfind("Command '" + cmd + "' timed out atfer 3.", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 8), " seconds");
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The background sleep was in the killed group: it dies (a zombie of init
  // until reaped, or gone), it does not sleep on.
  bool dead = false;
  for (int i = 0; i < 500 && !dead; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string line;
    dead = !std::getline(stat, line) || line.find("(sleep)") == std::string::npos ||
           line.find(") Z") != std::string::npos;
    if (!dead) ::usleep(10000);
  }
  EXPECT_TRUE(dead);
}

TEST(ExecuteTest, MissingProgramRaisesCommandNotFound) {
  EXPECT_EQ(
      expect_throw<CommandNotFoundException>([] { (void)execute_argv({"zorv-no-such-program"}); }),
      "Command '['zorv-no-such-program']' failed:\n[Errno 2] No such file or directory: "
      "'zorv-no-such-program'");
  EXPECT_EQ(expect_throw<CommandNotFoundException>([] { (void)which("zorv-no-such-program"); }),
            "Command 'zorv-no-such-program' not found in PATH");
}

TEST(ExecuteTest, ArgumentListsReachTheProgramUnchanged) {
  Lines args = {"printf", "%s\\n", "a b", "it's", "\"q\"", "$HOME"};
  Lines want = {"a b", "it's", "\"q\"", "$HOME", ""};
  args[1] = "%s\n";
  EXPECT_EQ(execute_argv(args), want);
  // shell=true with a list: run without a shell instead of dropping arguments.
  ExecuteOptions options;
  options.shell = true;
  EXPECT_EQ(execute(args, options).lines, want);
}

TEST(ExecuteTest, ErrorOutput) {
  EXPECT_EQ(expect_throw<RuntimeError>(
                [] { (void)execute_shell("echo oops >&2; sleep 0", stderr_options(true, true)); }),
            "Command 'echo oops >&2; sleep 0' failed: oops\n");
  // Without captureStderr error output is discarded, exitOnStderr has no effect.
  EXPECT_EQ(execute_shell("echo oops >&2; echo out", stderr_options(true, false)),
            (Lines{"out", ""}));
}

TEST(ExecuteTest, EnvironmentOverlayAndCleanedVariables) {
  ::setenv("OPENSSL_MODULES", "/nowhere", 1);
  ExecuteOptions options;
  options.env = {{"ZORV_X", "1 2"}};
  EXPECT_EQ(execute_shell("echo \"$ZORV_X|${OPENSSL_MODULES-unset}\"", options),
            (Lines{"1 2|unset", ""}));
  ::unsetenv("OPENSSL_MODULES");
}

TEST(ExecuteTest, SubprocessEnvironmentAddsSbinOnce) {
  Environment env = {{"PATH", "/bin:/sbin"}, {"OPENSSL_MODULES", "x"}};
  Environment got = get_subprocess_environment(&env, true, true);
  EXPECT_EQ(got["PATH"], "/bin:/sbin:/usr/local/sbin:/usr/sbin");
  EXPECT_EQ(got["LC_ALL"], "C");
  EXPECT_EQ(got.count("OPENSSL_MODULES"), 0u);
  EXPECT_EQ(env.count("OPENSSL_MODULES"), 1u);
}

TEST(ExecuteTest, WaitForEndingOverridesNowait) {
  TempDir dir;
  fs::path marker = dir.path / "m";
  ExecuteOptions options;
  options.nowait = false;
  options.waitForEnding = false;
  auto result = execute("sleep 0.2; touch " + marker.string(), options);
  EXPECT_TRUE(result.lines.empty());
  EXPECT_FALSE(fs::exists(marker));  // returned before the detached command ran
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) ::usleep(50000);
  EXPECT_TRUE(fs::exists(marker));
}

TEST(ExecuteTest, HandleStreamsOutput) {
  ExecuteOptions options;
  options.getHandle = true;
  auto result = execute("printf 'one\\ntwo\\n'; echo err >&2", options);
  ASSERT_TRUE(result.handle);
  EXPECT_EQ(result.handle->readline(), "one\n");
  EXPECT_EQ(result.handle->read(), "two\nerr\n");
  EXPECT_EQ(result.handle->read(), "");
}

TEST(ExecuteTest, PipelinesOfArgumentLists) {
  EXPECT_EQ(execute_pipeline({{"printf", "b\na\n"}, {"sort"}}), (Lines{"a", "b", ""}));
  // A failing producer fails the run even though the consumer succeeds.
  EXPECT_EQ(expect_throw<RuntimeError>([] {
              (void)execute_pipeline({{"sh", "-c", "echo part; exit 4"}, {"cat"}});
            }),
            "Command '[['sh', '-c', 'echo part; exit 4'], ['cat']]' failed (4):\npart\n");
}

TEST(ExecuteTest, TerminateProcess) {
  EXPECT_EQ(expect_throw<ValueError>([] { terminateProcess(std::nullopt); }),
            "Process id must be given");
  SpawnOptions sleeper;
  sleeper.argv = {"sleep", "30"};
  Child child = spawn(sleeper);
  terminateProcess(child.pid());
  EXPECT_EQ(child.wait(), -SIGKILL);
}

TEST(WhichTest, FindsExecutablesAndCachesHitsOnly) {
  TempDir dir;
  clear_which_cache();
  write_file(dir.path / "zorvtool", "#!/bin/sh\n", fs::perms::owner_all);
  write_file(dir.path / "zorvplain", "x", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir.path / "zorvdir");
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path.string() + ":" + old_path).c_str(), 1);
  EXPECT_EQ(which("zorvtool"), (dir.path / "zorvtool").string());
  for (const char* name : {"zorvplain", "zorvdir", "zorvlater"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)which(name), CommandNotFoundException);
  }
  fs::remove(dir.path / "zorvtool");
  EXPECT_EQ(which("zorvtool"), (dir.path / "zorvtool").string());  // cached
  write_file(dir.path / "zorvlater", "#!/bin/sh\n", fs::perms::owner_all);
  EXPECT_EQ(which("zorvlater"), (dir.path / "zorvlater").string());  // misses not cached
  ::setenv("PATH", old_path.c_str(), 1);
  clear_which_cache();
}

TEST(ProcessTest, StubToolFirstInPathRecordsArgv) {
  TempDir dir;
  fs::path log = dir.path / "argv";
  write_file(dir.path / "mount",
             "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + log.string() + "\ncat\n",
             fs::perms::owner_all);
  SpawnOptions options;
  options.argv = {"mount", "-o", "a b", "//srv/share"};
  options.env = Environment{{"PATH", dir.path.string() + ":/usr/bin:/bin"}};
  options.stdin_mode = StdinMode::kPipe;
  options.stdin_data = "answer\n";
  Completed done = run(options);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(done.out, "answer\n");
  std::ifstream in(log);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "-o\na b\n//srv/share\n");
}

TEST(ProcessTest, PipelineFeedsStagesAndCollectsExitCodes) {
  SpawnOptions first, second;
  first.argv = {"printf", "b\\na\\n"};
  second.argv = {"sort"};
  Completed done = run_pipeline({first, second});
  EXPECT_EQ(done.out, "a\nb\n");
  EXPECT_EQ(done.exit_codes, (std::vector<int>{0, 0}));
  SpawnOptions failing;
  failing.argv = {"sh", "-c", "cat >/dev/null; exit 3"};
  done = run_pipeline({first, failing});
  EXPECT_EQ(done.exit_code, 3);
}

}  // namespace
}  // namespace zorv::system

namespace zorv::system {
namespace {

TEST(SpawnTest, TerminalIsStandardInputAndOutput) {
  char dir_template[] = "/tmp/zorv-terminal-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  std::string terminal = std::string(dir_template) + "/tty";
  std::ofstream(terminal) << "hello\n";
  SpawnOptions options;
  options.argv = {"sh", "-c", "read x; echo \"got $x\"; echo oops >&2"};
  options.terminal = terminal;
  Completed done = run(options);
  std::ifstream in(terminal);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(dir_template);
  EXPECT_EQ(done.exit_code, 0);
  EXPECT_EQ(content, "got hello\n");
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "oops\n");
}

TEST(OutputHandleTest, ReadsWhatIsThereAndWaitsForTheStatus) {
  ExecuteOptions options;
  options.shell = false;
  options.getHandle = true;
  auto handle =
      execute(std::vector<std::string>{"sh", "-c", "printf abc; sleep 0.2; printf de; exit 5"},
              options)
          .handle;
  EXPECT_EQ(handle->read_some(128), "abc");  // not waiting for 128 bytes
  EXPECT_EQ(handle->read_some(1), "d");
  EXPECT_EQ(handle->read_some(128), "e");
  EXPECT_EQ(handle->read_some(128), "");
  EXPECT_EQ(handle->wait(), 5);
  handle->close();
}

}  // namespace
}  // namespace zorv::system
