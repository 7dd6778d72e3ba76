#include "bootapp/signal_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "foundation/threads/mutex.h"

namespace zorv::bootapp {

namespace {

// The handler that the watching thread calls, set from the main thread.
struct Current {
  Mutex mutex;
  SignalHandler handler ZORV_GUARDED_BY(mutex);
};
Current& current() {
  static Current state;
  return state;
}

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

[[noreturn]] void default_action(int signal_number) {
  if (signal_number == SIGINT) {
    static const char kText[] = "Interrupted\n";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    ::_exit(1);
  }
  // Let the signal's own default end the process: unblock it on this thread
  // with the default disposition and send it again.
  ::signal(signal_number, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

void watch() {
  sigset_t set = watched_signals();
  while (true) {
    siginfo_t info;
    int signal_number = ::sigwaitinfo(&set, &info);
    if (signal_number < 0) {
      if (errno == EINTR) continue;
      return;
    }
    SignalHandler handler;
    {
      Current& state = current();
      MutexLock lock(state.mutex);
      handler = state.handler;
    }
    // Called without the lock: a handler may wait for the interpreter lock
    // while the main thread, holding it, sets a new handler.
    if (!handler) default_action(signal_number);
    handler(signal_number);
  }
}

}  // namespace

void start_signal_watch() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = watched_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(watch).detach();
  });
}

void set_signal_handler(SignalHandler handler) {
  Current& state = current();
  MutexLock lock(state.mutex);
  state.handler = std::move(handler);
}

}  // namespace zorv::bootapp
