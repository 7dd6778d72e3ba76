// One lock per key (a host id, a licence pool, a product on a depot) for
// registries whose keys come from requests: the entry of a key lives only
// while some thread holds or waits for its lock and is freed at the last
// unlock, so the registry stays as large as the current contention, not as
// the set of keys ever seen.
//
//   KeyedMutex host_locks;
//   {
//     KeyedMutexLock lock(host_locks, host_id);
//     ...  // no other thread holds host_id's lock here
//   }
//
// The analysis sees the KeyedMutex as one capability: state that is guarded
// per key can say ZORV_GUARDED_BY(host_locks), and taking a second key's
// lock while holding one (two keys of one registry in no fixed order, a
// deadlock waiting to happen) is reported as acquiring it twice.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/threads/mutex.h"

namespace zorv {

class ZORV_CAPABILITY("mutex") KeyedMutex {
 public:
  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // The analysis cannot follow a lock taken through a pointer found in a
  // map, so the bodies of these two are left out of it; callers are checked
  // against the annotations all the same.
  // Blocks until no other thread holds `key`'s lock and takes it.
  void lock(const std::string& key) ZORV_ACQUIRE() ZORV_NO_THREAD_SAFETY_ANALYSIS;
  // Releases `key`'s lock, which the calling thread holds; frees the entry
  // when no other thread waits for it.
  void unlock(const std::string& key) ZORV_RELEASE() ZORV_NO_THREAD_SAFETY_ANALYSIS;

  // Keys that are held or waited for right now.
  size_t size() const;

 private:
  struct Entry {
    std::mutex mutex;
    size_t users = 0;  // the holder and the waiters
  };
  mutable Mutex registry_mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_ ZORV_GUARDED_BY(registry_mutex_);
};

// Holds one key's lock of a KeyedMutex for its scope.
class ZORV_SCOPED_CAPABILITY KeyedMutexLock {
 public:
  KeyedMutexLock(KeyedMutex& mutex, std::string key) ZORV_ACQUIRE(mutex)
      : mutex_(mutex), key_(std::move(key)) {
    mutex_.lock(key_);
  }
  ~KeyedMutexLock() ZORV_RELEASE() { mutex_.unlock(key_); }
  KeyedMutexLock(const KeyedMutexLock&) = delete;
  KeyedMutexLock& operator=(const KeyedMutexLock&) = delete;

 private:
  KeyedMutex& mutex_;
  const std::string key_;
};

}  // namespace zorv
