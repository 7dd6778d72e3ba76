#include "bootapp/signal_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zorv::bootapp {
namespace {

// Each case runs in a child process of its own (death tests fork), so the
// blocked mask and the watch thread never reach the other tests.
TEST(SignalWatchDeathTest, WithoutHandlerInterruptEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        start_signal_watch();
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ::_exit(0);
      },
      ::testing::ExitedWithCode(1), "^Interrupted\n$");
}

TEST(SignalWatchDeathTest, WithoutHandlerTerminateKillsAsItsDefault) {
  EXPECT_EXIT(
      {
        start_signal_watch();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalWatchDeathTest, HandlerRunsOnTheWatchThreadAndTheProcessGoesOn) {
  EXPECT_EXIT(
      {
        start_signal_watch();
        static std::atomic<int> seen{0};
        static std::atomic<bool> other_thread{false};
        const auto main_thread = std::this_thread::get_id();
        set_signal_handler([main_thread](int signal_number) {
          other_thread = std::this_thread::get_id() != main_thread;
          seen += signal_number;
        });
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGHUP);
        for (int i = 0; i < 500 && seen != SIGTERM + SIGHUP; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(seen == SIGTERM + SIGHUP && other_thread ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zorv::bootapp
