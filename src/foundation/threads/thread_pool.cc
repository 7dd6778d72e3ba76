#include "foundation/threads/thread_pool.h"

#include <fmt/format.h>

#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

using namespace std::chrono_literals;

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// JobQueue

void JobQueue::put(PoolJob job) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(job));
    ++unfinished_;
  }
  cv_.notify_one();
}

std::optional<PoolJob> JobQueue::get(std::chrono::milliseconds limit,
                                     const std::atomic<bool>& wake) {
  UniqueLock lock(mutex_);
  lock.wait_for(cv_, limit, [&]() ZORV_REQUIRES(mutex_) { return wake.load() || !jobs_.empty(); });
  if (wake.load() || jobs_.empty()) return std::nullopt;
  PoolJob job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

void JobQueue::task_done() {
  MutexLock lock(mutex_);
  if (unfinished_ > 0 && --unfinished_ == 0) done_cv_.notify_all();
}

void JobQueue::join() {
  UniqueLock lock(mutex_);
  lock.wait(done_cv_, [&]() ZORV_REQUIRES(mutex_) { return unfinished_ == 0; });
}

void JobQueue::wake_all() {
  { MutexLock lock(mutex_); }  // a waiter between its test and its wait sees the flag
  cv_.notify_all();
}

size_t JobQueue::size() const {
  MutexLock lock(mutex_);
  return jobs_.size();
}

size_t JobQueue::unfinished() const {
  MutexLock lock(mutex_);
  return unfinished_;
}

// Worker

Worker::Worker(std::shared_ptr<JobQueue> queue, std::string name)
    : name_(std::move(name)), queue_(std::move(queue)), state_(std::make_shared<State>()) {
  thread_ = std::thread(&Worker::loop, state_, queue_);
  thread_id_ = thread_.get_id();
}

Worker::~Worker() {
  MutexLock join_lock(join_mutex_);
  if (!thread_.joinable()) return;
  bool ended;
  {
    MutexLock lock(state_->mutex);
    ended = state_->ended;
  }
  // A worker still at work (or deleting itself) keeps its state and queue.
  if (ended && !is_current_thread()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Worker::stop() {
  state_->stopped = true;
  queue_->wake_all();
}

bool Worker::join_for(std::chrono::milliseconds limit) {
  if (is_current_thread()) return false;
  {
    UniqueLock lock(state_->mutex);
    if (!lock.wait_for(state_->cv, limit,
                       [&]() ZORV_REQUIRES(state_->mutex) { return state_->ended; }))
      return false;
  }
  MutexLock join_lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void Worker::loop(std::shared_ptr<State> state, std::shared_ptr<JobQueue> queue) {
  while (!state->stopped) {
    std::optional<PoolJob> job = queue->get(1s, state->stopped);
    if (!job) continue;
    state->busy = true;
    std::exception_ptr error;
    try {
      job->function();
    } catch (...) {
      error = std::current_exception();
      logger().debug("Problem running function: '{}'", describe(error));
    }
    if (job->callback) {
      // A failing callback must not end the worker nor lose the failure.
      try {
        job->callback(error);
      } catch (...) {
        logger().error("Problem running callback: '{}'", describe(std::current_exception()));
      }
    }
    job.reset();  // the job's captures go before the job counts as done
    queue->task_done();
    state->busy = false;
  }
  MutexLock lock(state->mutex);
  state->ended = true;
  state->cv.notify_all();
}

// ThreadPool

ThreadPool::ThreadPool(int64_t size, bool autostart)
    : size_(size), queue_(std::make_shared<JobQueue>()) {
  if (autostart) start();
}

ThreadPool::~ThreadPool() {
  std::vector<std::shared_ptr<Worker>> chosen;
  {
    MutexLock lock(worker_lock_);
    started_ = false;
    chosen = delete_workers(worker_.size());
  }
  wait_for(chosen);
}

void ThreadPool::start() {
  int64_t current;
  {
    MutexLock lock(worker_lock_);
    started_ = true;
    current = size_;
  }
  adjustSize(current);
}

void ThreadPool::adjustSize(int64_t size) {
  if (size < 1) throw ThreadPoolException(fmt::format("Threadpool size {} is invalid", size));
  std::vector<std::shared_ptr<Worker>> deleted;  // dropped after the lock
  MutexLock lock(worker_lock_);
  size_ = size;
  if (!started_) return;
  const auto wanted = static_cast<size_t>(size);
  if (worker_.size() > wanted) {
    deleted = delete_workers(worker_.size() - wanted);
  } else if (worker_.size() < wanted) {
    create_workers(wanted - worker_.size());
  }
}

void ThreadPool::addJob(PoolJob job) {
  logger().debug("New job added: {}({}, {})", job.callback_text, job.args_text, job.kwargs_text);
  if (!started_) throw ThreadPoolException("Pool is not running.");
  queue_->put(std::move(job));
}

void ThreadPool::addJob(std::function<Value()> function, ValueCallback callback) {
  auto result = std::make_shared<Value>();
  PoolJob job;
  job.function = [function = std::move(function), result] { *result = function(); };
  if (callback) {
    job.callback_text = "<function>";
    job.callback = [callback = std::move(callback), result](std::exception_ptr error) {
      callback(!error, error ? Value() : *result, error);
    };
  }
  addJob(std::move(job));
}

void ThreadPool::decreaseUsageCount() {
  if (--usage_count_ <= 0) stop();
}

void ThreadPool::stop() {
  logger().debug("Stopping ThreadPool");
  std::vector<std::shared_ptr<Worker>> chosen;
  {
    MutexLock lock(worker_lock_);
    started_ = false;
    chosen = delete_workers(worker_.size());
  }
  // Waiting outside the lock: a job or callback that asks the pool for its
  // size or workers does not hold up the stop.
  wait_for(chosen);
}

int64_t ThreadPool::size() const {
  MutexLock lock(worker_lock_);
  return size_;
}

std::vector<std::shared_ptr<Worker>> ThreadPool::worker() const {
  MutexLock lock(worker_lock_);
  return worker_;
}

std::vector<std::shared_ptr<Worker>> ThreadPool::delete_workers(size_t count) {
  logger().debug("Deleting {} workers", count);
  std::vector<std::shared_ptr<Worker>> chosen;
  std::vector<bool> taken(worker_.size(), false);
  // Idle workers first, then busy ones, each in list order.
  for (bool busy : {false, true}) {
    for (size_t i = 0; i < worker_.size() && chosen.size() < count; ++i) {
      if (taken[i] || worker_[i]->busy() != busy) continue;
      taken[i] = true;
      worker_[i]->stop();
      chosen.push_back(worker_[i]);
    }
  }
  std::vector<std::shared_ptr<Worker>> kept;
  for (size_t i = 0; i < worker_.size(); ++i) {
    if (!taken[i]) kept.push_back(worker_[i]);
  }
  worker_ = std::move(kept);
  return chosen;
}

void ThreadPool::create_workers(size_t count) {
  logger().debug("Creating {} new workers", count);
  for (size_t i = 0; i < count; ++i) {
    worker_.push_back(std::make_shared<Worker>(queue_, std::to_string(worker_.size() + 1)));
  }
}

void ThreadPool::wait_for(const std::vector<std::shared_ptr<Worker>>& workers) {
  const auto limit = join_limit_.load();
  for (const auto& w : workers) {
    // A worker never waits for itself; one that overruns is left to end alone.
    if (!w->is_current_thread()) w->join_for(limit);
  }
}

std::shared_ptr<ThreadPool> getGlobalThreadPool(std::optional<int64_t> size, bool autostart) {
  static Mutex mutex;
  // Never destroyed: workers may still run while the process ends.
  static auto* pool = new std::shared_ptr<ThreadPool>();
  MutexLock lock(mutex);
  if (!*pool) {
    *pool = std::make_shared<ThreadPool>(size.value_or(20), autostart);
    return *pool;
  }
  (*pool)->increaseUsageCount();
  if (size && *size > (*pool)->size()) (*pool)->adjustSize(*size);
  return *pool;
}

}  // namespace zorv
