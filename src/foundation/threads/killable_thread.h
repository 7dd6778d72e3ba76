// A thread that another thread can ask to stop. The request is cooperative:
// the thread's own work takes it at its checkStop() points, where the
// requested error is raised; `terminate` requests ThreadExit, which ends the
// thread silently. Create with std::make_shared: a started thread keeps its
// object alive until it ends, so an owner may drop it without waiting.
// All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

#include "foundation/threads/mutex.h"

namespace zorv {

// Ends a KillableThread without an error report. Deliberately not a
// zorv::Exception, so that work catching those does not swallow a stop.
struct ThreadExit {};

// A pending stop request: the error to raise inside the thread.
struct StopRequest {
  std::string kind;             // for log lines
  std::function<void()> raise;  // throws the requested error
  template <typename E>
  static StopRequest of() {
    return {typeid(E).name(), [] { throw E(); }};
  }
};

class KillableThread : public std::enable_shared_from_this<KillableThread> {
 public:
  explicit KillableThread(std::string name = "KillableThread");
  virtual ~KillableThread();
  KillableThread(const KillableThread&) = delete;
  KillableThread& operator=(const KillableThread&) = delete;

  // Runs run() on a new thread. Throws RuntimeError when started before or
  // when the object is not owned by a std::shared_ptr.
  void start();
  bool is_alive() const;
  // Waits for the end; join_for returns false when the thread still runs
  // after `limit`. Joining the calling thread itself throws RuntimeError.
  void join();
  bool join_for(std::chrono::milliseconds limit);
  const std::string& name() const { return name_; }
  // The thread's identity as text ("" before start).
  std::string ident() const;

  // Requests ThreadExit; on a thread that does not run it only logs.
  void terminate();
  // Places `E` as the pending stop request, replacing one not yet taken.
  template <typename E>
  void raise_exc() {
    raise_exc(StopRequest::of<E>());
  }
  // Throws TypeError "Only types can be raised (not instances)" when the
  // request carries no error kind.
  void raise_exc(StopRequest request);
  bool stopRequested() const;
  // Called by the thread's own work: raises and clears a pending request.
  void checkStop();

 protected:
  // The work. ThreadExit ends it silently; another escaping error is logged.
  virtual void run() = 0;

 private:
  void bootstrap();
  const std::string name_;
  mutable Mutex mutex_;
  std::condition_variable ended_cv_;
  bool started_ ZORV_GUARDED_BY(mutex_) = false;
  bool running_ ZORV_GUARDED_BY(mutex_) = false;
  std::unique_ptr<StopRequest> pending_ ZORV_GUARDED_BY(mutex_);
  std::thread::id id_ ZORV_GUARDED_BY(mutex_);
  // Taken before mutex_ where both are held.
  Mutex join_mutex_ ZORV_ACQUIRED_BEFORE(mutex_);
  std::thread thread_ ZORV_GUARDED_BY(join_mutex_);
};

// A KillableThread running a function (which gets the thread to call
// checkStop on).
class FunctionThread : public KillableThread {
 public:
  using Work = std::function<void(KillableThread&)>;
  explicit FunctionThread(Work work, std::string name = "KillableThread")
      : KillableThread(std::move(name)), work_(std::move(work)) {}

 protected:
  void run() override { work_(*this); }

 private:
  Work work_;
};

}  // namespace zorv
