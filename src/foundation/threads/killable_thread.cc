#include "foundation/threads/killable_thread.h"

#include <sstream>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

std::string id_text(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}

}  // namespace

KillableThread::KillableThread(std::string name) : name_(std::move(name)) {}

KillableThread::~KillableThread() {
  MutexLock lock(join_mutex_);
  if (!thread_.joinable()) return;
  // The last owner may be the thread itself, at its very end.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void KillableThread::start() {
  std::shared_ptr<KillableThread> self = weak_from_this().lock();
  if (!self) throw RuntimeError("A KillableThread must be owned by a std::shared_ptr to start");
  MutexLock join_lock(join_mutex_);
  {
    MutexLock lock(mutex_);
    if (started_) throw RuntimeError("threads can only be started once");
    started_ = true;
    running_ = true;
  }
  thread_ = std::thread([self] { self->bootstrap(); });
  MutexLock lock(mutex_);
  id_ = thread_.get_id();
}

void KillableThread::bootstrap() {
  {
    MutexLock lock(mutex_);
    id_ = std::this_thread::get_id();
  }
  try {
    run();
  } catch (const ThreadExit&) {
    // A requested end, not an error.
  } catch (const std::exception& e) {
    logger().error("Exception in thread {}: {}", name_, e.what());
  } catch (...) {
    logger().error("Exception in thread {}: unknown error", name_);
  }
  MutexLock lock(mutex_);
  running_ = false;
  pending_.reset();
  ended_cv_.notify_all();
}

bool KillableThread::is_alive() const {
  MutexLock lock(mutex_);
  return running_;
}

std::string KillableThread::ident() const {
  MutexLock lock(mutex_);
  return id_ == std::thread::id() ? std::string() : id_text(id_);
}

void KillableThread::join() {
  while (!join_for(std::chrono::hours(1))) {
  }
}

bool KillableThread::join_for(std::chrono::milliseconds limit) {
  {
    UniqueLock lock(mutex_);
    if (started_ && running_ && id_ == std::this_thread::get_id())
      throw RuntimeError("cannot join current thread");
    if (!lock.wait_for(ended_cv_, limit, [&]() ZORV_REQUIRES(mutex_) { return !running_; }))
      return false;
  }
  MutexLock join_lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

void KillableThread::terminate() {
  if (!is_alive()) {
    logger().debug("Cannot terminate, thread must be started");
    return;
  }
  raise_exc(StopRequest::of<ThreadExit>());
}

void KillableThread::raise_exc(StopRequest request) {
  if (!request.raise) throw TypeError("Only types can be raised (not instances)");
  MutexLock lock(mutex_);
  // Placing the request and the thread's end both happen under the lock, so
  // the thread cannot end in between ("Invalid thread id" cannot occur).
  if (!running_ || id_ == std::thread::id()) {
    logger().warning("Cannot terminate, could not determine the thread's id");
    return;
  }
  pending_ = std::make_unique<StopRequest>(std::move(request));
}

bool KillableThread::stopRequested() const {
  MutexLock lock(mutex_);
  return pending_ != nullptr;
}

void KillableThread::checkStop() {
  std::unique_ptr<StopRequest> request;
  {
    MutexLock lock(mutex_);
    request = std::move(pending_);
  }
  if (request) request->raise();
}

}  // namespace zorv
