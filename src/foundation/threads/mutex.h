// A mutex and its locks with thread-safety annotations that clang checks
// (-Wthread-safety): shared state says which mutex guards it,
//
//   Mutex mutex_;
//   std::vector<Entry> entries_ ZORV_GUARDED_BY(mutex_);
//
// and a read or write without the lock held is a compile error in the clang
// build. Other compilers see a plain std::mutex.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ZORV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZORV_THREAD_ANNOTATION(x)
#endif

#define ZORV_CAPABILITY(x) ZORV_THREAD_ANNOTATION(capability(x))
#define ZORV_SCOPED_CAPABILITY ZORV_THREAD_ANNOTATION(scoped_lockable)
#define ZORV_GUARDED_BY(x) ZORV_THREAD_ANNOTATION(guarded_by(x))
#define ZORV_PT_GUARDED_BY(x) ZORV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZORV_ACQUIRED_BEFORE(...) ZORV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ZORV_ACQUIRED_AFTER(...) ZORV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ZORV_REQUIRES(...) ZORV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZORV_REQUIRES_SHARED(...) ZORV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ZORV_ACQUIRE(...) ZORV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZORV_RELEASE(...) ZORV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZORV_ACQUIRE_SHARED(...) ZORV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZORV_RELEASE_SHARED(...) ZORV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZORV_RELEASE_GENERIC(...) ZORV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ZORV_TRY_ACQUIRE(...) ZORV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZORV_EXCLUDES(...) ZORV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZORV_RETURN_CAPABILITY(x) ZORV_THREAD_ANNOTATION(lock_returned(x))
#define ZORV_NO_THREAD_SAFETY_ANALYSIS ZORV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zorv {

class ZORV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZORV_ACQUIRE() { mutex_.lock(); }
  void unlock() ZORV_RELEASE() { mutex_.unlock(); }
  bool try_lock() ZORV_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope.
class ZORV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZORV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ZORV_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A lock that can be released early, taken again, and waited on with a
// std::condition_variable (wait() releases and retakes the mutex inside, as
// the analysis assumes it holds it throughout).
class ZORV_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ZORV_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() ZORV_RELEASE() = default;
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ZORV_ACQUIRE() { lock_.lock(); }
  void unlock() ZORV_RELEASE() { lock_.unlock(); }

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <typename Predicate>
  void wait(std::condition_variable& cv, Predicate ready) {
    cv.wait(lock_, ready);
  }
  template <typename Duration>
  std::cv_status wait_for(std::condition_variable& cv, const Duration& timeout) {
    return cv.wait_for(lock_, timeout);
  }
  template <typename Duration, typename Predicate>
  bool wait_for(std::condition_variable& cv, const Duration& timeout, Predicate ready) {
    return cv.wait_for(lock_, timeout, ready);
  }
  template <typename TimePoint, typename Predicate>
  bool wait_until(std::condition_variable& cv, const TimePoint& deadline, Predicate ready) {
    return cv.wait_until(lock_, deadline, ready);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Many readers at once or one writer: state that is read far more often
// than written. Readers hold it shared (ReaderLock), writers exclusively
// (WriterLock); the analysis refuses a write under a reader's lock.
class ZORV_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ZORV_ACQUIRE() { mutex_.lock(); }
  void unlock() ZORV_RELEASE() { mutex_.unlock(); }
  void lock_shared() ZORV_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() ZORV_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex exclusively for its scope.
class ZORV_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ZORV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() ZORV_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex shared for its scope.
class ZORV_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ZORV_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() ZORV_RELEASE_GENERIC() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace zorv
