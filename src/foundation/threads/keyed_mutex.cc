#include "foundation/threads/keyed_mutex.h"

#include <cstdlib>

namespace zorv {

void KeyedMutex::lock(const std::string& key) {
  Entry* entry;
  {
    MutexLock guard(registry_mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    entry = slot.get();
  }
  // Counted as a user above, so the entry outlives the wait.
  entry->mutex.lock();
}

void KeyedMutex::unlock(const std::string& key) {
  MutexLock guard(registry_mutex_);
  auto it = entries_.find(key);
  // Unlocking a key this thread does not hold is a fault of the caller that
  // would otherwise corrupt the count; stop at once rather than run on.
  if (it == entries_.end()) std::abort();
  it->second->mutex.unlock();
  if (--it->second->users == 0) entries_.erase(it);
}

size_t KeyedMutex::size() const {
  MutexLock guard(registry_mutex_);
  return entries_.size();
}

}  // namespace zorv
