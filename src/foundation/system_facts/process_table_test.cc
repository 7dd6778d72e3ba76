#include "foundation/system_facts/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv {
namespace {

using test_support::TempTree;

// Runs `command` through sh in the background so that its processes are
// orphans (not our descendants); returns their pids from `pidfile`.
std::vector<long> start_orphans(const std::string& command, const std::string& pidfile,
                                size_t count) {
  std::string line = "sh -c '" + command + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0);
  std::vector<long> pids;
  for (int i = 0; i < 200 && pids.size() < count; ++i) {
    pids.clear();
    std::ifstream in(pidfile);
    long pid;
    while (in >> pid) pids.push_back(pid);
    if (pids.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A pid is known as soon as the shell forks; the program's own name shows
  // only once the child has run exec, which a loaded machine can delay.
  for (long pid : pids) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (!std::getline(comm, name) || name != "sh") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return pids;
}

TEST(EnsureNotAlreadyRunningTest, FindsAnotherInstanceOutsideOwnFamily) {
  TempTree tree;
  std::filesystem::copy_file("/bin/sleep", tree.path("zorvtestprog"));
  std::string pidfile = tree.path("pids");
  auto pids = start_orphans(tree.path("zorvtestprog") + " 30 & echo $! > " + pidfile, pidfile, 1);
  ASSERT_EQ(pids.size(), 1u);
  try {
    ensure_not_already_running("zorvtestprog");
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.message(), "Another 'zorvtestprog' process is running (pids: " +
                               std::to_string(pids[0]) + " / " + std::to_string(::getpid()) + ").");
  }
  ::kill(static_cast<pid_t>(pids[0]), SIGKILL);
  ensure_not_already_running("zorvtestprog-none");
}

TEST(EnsureNotAlreadyRunningTest, SkipsProcessesInContainersAndOwnChildren) {
  TempTree tree;
  std::filesystem::copy_file("/bin/sleep", tree.path("zorvtestprog2"));
  std::filesystem::copy_file("/bin/bash", tree.path("lxc-start"));
  std::string pidfile = tree.path("pids");
  // lxc-start stays the parent of the program.
  auto pids = start_orphans(tree.path("lxc-start") + " -c \"" + tree.path("zorvtestprog2") +
                                " 30 & echo \\$! > " + pidfile + "; echo \\$\\$ >> " + pidfile +
                                "; wait\" &",
                            pidfile, 2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NO_THROW(ensure_not_already_running("zorvtestprog2"));
  for (long pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);

  // A child of the caller is ours.
  std::filesystem::copy_file("/bin/sleep", tree.path("zorvtestprog3"));
  pid_t child = ::fork();
  if (child == 0) {
    std::string p = tree.path("zorvtestprog3");
    ::execl(p.c_str(), p.c_str(), "30", nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NO_THROW(ensure_not_already_running("zorvtestprog3"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace zorv
