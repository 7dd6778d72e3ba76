// The process table read from /proc: name and parent of every process.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zorv::internal {

struct ProcEntry {
  std::string name;  // comm, or the executable's base name when comm is cut
  long parent = 0;
  char state = 'R';  // 'Z' for a zombie
};

// Name and parent of `pid`. Throws OSError when the process is gone.
ProcEntry read_proc_entry(const std::string& proc, long pid);
// Every process by pid; processes that end while being read are left out.
// Throws OSError when `proc` cannot be listed.
std::map<long, ProcEntry> read_process_table(const std::string& proc);
// Children of each pid in ascending pid order.
std::map<long, std::vector<long>> children_by_parent(const std::map<long, ProcEntry>& table);

}  // namespace zorv::internal
