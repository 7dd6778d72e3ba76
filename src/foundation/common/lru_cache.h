// The memoising table behind `frozen_lru_cache` (the system layer's `which`
// memoises with 100 entries). Arguments are frozen into one text key in which
// lists and maps appear as their JSON text with sorted keys, so equal maps in
// a different order share one entry. The table is shared by all callers of
// one wrapped function: lookups and insertions are safe from any thread; the
// function itself runs outside the lock.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/threads/mutex.h"
#include "foundation/value.h"

namespace zorv::common {

// Default size of a memoising wrapper made without one.
inline constexpr size_t kDefaultLruCacheSize = 128;

// One text key for positional and named arguments: kinds stay apart (the
// text "1" and the number 1 differ), lists and maps as sorted-key JSON.
std::string freeze_arguments(const std::vector<Value>& args, const Map& kwargs = {});

struct CacheInfo {
  size_t hits = 0, misses = 0, maxsize = 0, currsize = 0;
};

template <typename Result>
class LruCache {
 public:
  explicit LruCache(size_t maxsize = kDefaultLruCacheSize) : maxsize_(maxsize) {}

  // The remembered result for `key`, counting a hit or a miss.
  std::optional<Result> lookup(const std::string& key) {
    MutexLock lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) {
      ++misses_;
      return std::nullopt;
    }
    ++hits_;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void store(const std::string& key, Result result) {
    MutexLock lock(mutex_);
    if (maxsize_ == 0) return;
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(result);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(result));
    index_[key] = order_.begin();
    if (order_.size() > maxsize_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // Remembered result or `fn()`; a failing call (exception) is not remembered.
  template <typename Fn>
  Result get_or_call(const std::string& key, Fn&& fn) {
    if (auto hit = lookup(key)) return std::move(*hit);
    Result result = fn();
    store(key, result);
    return result;
  }

  CacheInfo cache_info() const {
    MutexLock lock(mutex_);
    return {hits_, misses_, maxsize_, order_.size()};
  }

  void cache_clear() {
    MutexLock lock(mutex_);
    order_.clear();
    index_.clear();
    hits_ = misses_ = 0;
  }

 private:
  using Entry = std::pair<std::string, Result>;
  mutable Mutex mutex_;
  size_t maxsize_;
  size_t hits_ ZORV_GUARDED_BY(mutex_) = 0;
  size_t misses_ ZORV_GUARDED_BY(mutex_) = 0;
  std::list<Entry> order_ ZORV_GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_
      ZORV_GUARDED_BY(mutex_);
};

}  // namespace zorv::common
