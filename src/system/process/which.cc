// `which` with its process-wide cache: at most 100 entries, least recently
// used dropped first, only hits stored.
#include <fmt/format.h>

#include <list>
#include <mutex>
#include <unordered_map>

#include "foundation/errors.h"
#include "foundation/threads/mutex.h"
#include "system/process/execute.h"

namespace zorv::system {

namespace {

constexpr size_t kWhichCacheSize = 100;

struct WhichCache {
  Mutex mutex;
  std::list<std::pair<std::string, std::string>> entries
      ZORV_GUARDED_BY(mutex);  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index
      ZORV_GUARDED_BY(mutex);
};

WhichCache& cache() {
  static WhichCache* c = new WhichCache;
  return *c;
}

}  // namespace

std::string which(const std::string& cmd) {
  WhichCache& c = cache();
  {
    MutexLock lock(c.mutex);
    auto it = c.index.find(cmd);
    if (it != c.index.end()) {
      c.entries.splice(c.entries.begin(), c.entries, it->second);
      return it->second->second;
    }
  }
  Environment env = current_environment();
  auto path_it = env.find("PATH");
  std::optional<std::string> found =
      find_program(cmd, path_it == env.end() ? std::string() : path_it->second);
  if (!found) throw CommandNotFoundException(fmt::format("Command '{}' not found in PATH", cmd));
  MutexLock lock(c.mutex);
  if (!c.index.count(cmd)) {
    c.entries.emplace_front(cmd, *found);
    c.index[cmd] = c.entries.begin();
    if (c.entries.size() > kWhichCacheSize) {
      c.index.erase(c.entries.back().first);
      c.entries.pop_back();
    }
  }
  return *found;
}

void clear_which_cache() {
  WhichCache& c = cache();
  MutexLock lock(c.mutex);
  c.entries.clear();
  c.index.clear();
}

}  // namespace zorv::system
