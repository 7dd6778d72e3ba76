#include "foundation/system_facts/process_table.h"

#include <fmt/format.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "foundation/errors.h"
#include "foundation/internal/proc_table.h"
#include "foundation/logging/logger.h"
#include "foundation/system_paths.h"

namespace zorv {

void ensure_not_already_running(const std::optional<std::string>& process_name) {
  auto& log = logging::get_logger("zorvcommon.general");
  long our_pid = ::getpid();
  std::string name = process_name.value_or("");
  std::optional<long> other;
  try {
    std::string proc = system_path(SystemPath::kProcRoot);
    auto table = internal::read_process_table(proc);
    if (name.empty()) name = internal::read_proc_entry(proc, our_pid).name;
    std::string exe_name = name + ".exe";

    std::set<long> ignore;
    for (long p = table.count(our_pid) ? table[our_pid].parent : 0; p > 0 && table.count(p);
         p = table[p].parent) {
      if (!ignore.insert(p).second) break;
    }
    auto children = internal::children_by_parent(table);
    std::vector<long> stack{our_pid};
    while (!stack.empty()) {
      long p = stack.back();
      stack.pop_back();
      for (long child : children[p]) {
        if (ignore.insert(child).second) stack.push_back(child);
      }
    }

    for (const auto& [pid, entry] : table) {
      if (entry.name != name && entry.name != exe_name) continue;
      // A zombie has ended; it runs nothing.
      if (entry.state == 'Z') continue;
      log.debug("Found running '{}' process: {}", name, pid);
      std::optional<long> container;
      std::set<long> seen;
      for (long p = entry.parent; p > 0 && table.count(p) && seen.insert(p).second;
           p = table[p].parent) {
        if (table[p].name == "containerd-shim" || table[p].name == "lxc-start") {
          container = p;
          break;
        }
      }
      if (container) {
        log.debug("Process is running in container {}, skipping", *container);
        continue;
      }
      if (pid != our_pid && !ignore.contains(pid)) {
        other = pid;
        break;
      }
    }
  } catch (const std::exception& e) {
    log.debug("Check for running processes failed: {}", e.what());
    other.reset();
  }
  if (other) {
    throw RuntimeError(
        fmt::format("Another '{}' process is running (pids: {} / {}).", name, *other, our_pid));
  }
}

}  // namespace zorv
