// A fixed-size pool of worker threads that take jobs from one unbounded FIFO
// queue and report each job's outcome to its callback, and the process-wide
// pool shared by usage count. Callbacks run on worker threads. A failing
// callback is logged and never ends its worker. All members are safe to call
// from any thread, also from a job or callback of the same pool (a worker
// never waits for itself).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv {

// Outside the ZorvError family.
class ThreadPoolException : public Exception {
  ZORV_EXCEPTION_BODY(ThreadPoolException, Exception)
};

struct PoolJob {
  std::function<void()> function;  // the work; throws on failure
  // Called with null on success and the work's error on failure; may be empty.
  std::function<void(std::exception_ptr error)> callback;
  // How the debug line "New job added: %s(%s, %s)" shows the job.
  std::string callback_text = "None";
  std::string args_text = "()";
  std::string kwargs_text = "{}";
};

// The queue between callers and workers; jobs are counted until marked done.
class JobQueue {
 public:
  void put(PoolJob job);
  // The next job, or nothing when none came within `limit` or `wake` became
  // true (checked whenever the queue is notified).
  std::optional<PoolJob> get(std::chrono::milliseconds limit, const std::atomic<bool>& wake);
  void task_done();
  // Waits until every job put so far was marked done.
  void join();
  // Wakes every waiting worker, to test its stop flag.
  void wake_all();
  size_t size() const;
  size_t unfinished() const;

 private:
  mutable Mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<PoolJob> jobs_ ZORV_GUARDED_BY(mutex_);
  size_t unfinished_ ZORV_GUARDED_BY(mutex_) = 0;
};

class Worker {
 public:
  // Starts the thread at once.
  Worker(std::shared_ptr<JobQueue> queue, std::string name);
  // A worker whose thread has not ended is detached; it ends after its job.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& name() const { return name_; }
  bool busy() const { return state_->busy; }
  bool stopped() const { return state_->stopped; }
  // Ends the worker after its current job, at once when idle.
  void stop();
  // True when the thread ended within `limit` (the calling thread itself
  // never waits for itself and gets false).
  bool join_for(std::chrono::milliseconds limit);
  bool is_current_thread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  struct State {
    std::atomic<bool> busy{false};
    std::atomic<bool> stopped{false};
    Mutex mutex;
    std::condition_variable cv;
    bool ended ZORV_GUARDED_BY(mutex) = false;
  };
  static void loop(std::shared_ptr<State> state, std::shared_ptr<JobQueue> queue);
  const std::string name_;
  std::shared_ptr<JobQueue> queue_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id thread_id_;
  Mutex join_mutex_;
};

class ThreadPool {
 public:
  // Throws ThreadPoolException "Threadpool size {size} is invalid" below 1
  // when autostart is true.
  explicit ThreadPool(int64_t size = 20, bool autostart = true);
  // Stops the pool, waiting for its workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void start();
  // Below 1: ThreadPoolException "Threadpool size {size} is invalid", nothing
  // changed. Otherwise stores the size and, when started, creates the missing
  // or deletes the surplus workers (idle ones first), without waiting.
  void adjustSize(int64_t size);
  // Throws ThreadPoolException "Pool is not running." when not started.
  void addJob(PoolJob job);
  // The same with a function giving a value and a callback taking
  // (success, result, error).
  using ValueCallback = std::function<void(bool success, const Value& result, std::exception_ptr)>;
  void addJob(std::function<Value()> function, ValueCallback callback = {});
  void increaseUsageCount() { ++usage_count_; }
  // Stops the pool when the count drops to 0 or less. Second name: free.
  void decreaseUsageCount();
  void free() { decreaseUsageCount(); }
  // Clears `started` and deletes every worker, waiting for each up to the
  // join limit (60 s); queued jobs stay for a later start.
  void stop();

  int64_t size() const;
  bool started() const { return started_; }
  std::vector<std::shared_ptr<Worker>> worker() const;
  int64_t usageCount() const { return usage_count_; }
  const std::shared_ptr<JobQueue>& jobQueue() const { return queue_; }
  void set_join_limit(std::chrono::milliseconds limit) { join_limit_ = limit; }

 private:
  // delete_workers returns the chosen ones.
  std::vector<std::shared_ptr<Worker>> delete_workers(size_t count) ZORV_REQUIRES(worker_lock_);
  void create_workers(size_t count) ZORV_REQUIRES(worker_lock_);
  void wait_for(const std::vector<std::shared_ptr<Worker>>& workers);

  mutable Mutex worker_lock_;
  int64_t size_ ZORV_GUARDED_BY(worker_lock_);
  std::atomic<bool> started_{false};  // written under worker_lock_
  std::vector<std::shared_ptr<Worker>> worker_ ZORV_GUARDED_BY(worker_lock_);
  std::shared_ptr<JobQueue> queue_;
  std::atomic<int64_t> usage_count_{1};
  std::atomic<std::chrono::milliseconds> join_limit_{std::chrono::seconds(60)};
};

// The process-wide pool: created by the first call with these options; every
// later call adds a user and grows the pool to a larger `size`. It is never
// replaced, so after its last user freed it, it stays stopped until started.
std::shared_ptr<ThreadPool> getGlobalThreadPool(std::optional<int64_t> size = {},
                                                bool autostart = true);

}  // namespace zorv
