#include "foundation/internal/proc_table.h"

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/text/text_file.h"

namespace zorv::internal {

// name and parent of one process from /proc/<pid>/stat ("pid (comm) S ppid").
ProcEntry read_proc_entry(const std::string& proc, long pid) {
  std::string stat = internal::read_file(fmt::format("{}/{}/stat", proc, pid));
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    throw ValueError(fmt::format("Bad stat line of process {}", pid));
  }
  ProcEntry entry;
  entry.name = stat.substr(open + 1, close - open - 1);
  auto fields = internal::split_whitespace(std::string_view(stat).substr(close + 1));
  if (fields.size() < 2) throw ValueError(fmt::format("Bad stat line of process {}", pid));
  entry.state = fields[0].empty() ? '?' : fields[0][0];
  entry.parent = std::stol(fields[1]);
  // comm is cut at 15 characters; the executable's base name is complete.
  if (entry.name.size() == 15) {
    char target[4096];
    ssize_t n = ::readlink(fmt::format("{}/{}/exe", proc, pid).c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string exe(target, static_cast<size_t>(n));
      if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
      std::string base = exe.substr(exe.rfind('/') + 1);
      if (base.starts_with(entry.name)) entry.name = base;
    }
  }
  return entry;
}

std::map<long, ProcEntry> read_process_table(const std::string& proc) {
  std::map<long, ProcEntry> table;
  DIR* dir = ::opendir(proc.c_str());
  if (dir == nullptr) OSError::raise(errno, proc);
  std::vector<long> pids;
  while (auto* d = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    if (end != d->d_name && *end == '\0' && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  for (long pid : pids) {
    try {
      table.emplace(pid, read_proc_entry(proc, pid));
    } catch (const OSError&) {
      // The process ended between the listing and the read.
    }
  }
  return table;
}

std::map<long, std::vector<long>> children_by_parent(const std::map<long, ProcEntry>& table) {
  std::map<long, std::vector<long>> children;
  for (const auto& [pid, entry] : table) children[entry.parent].push_back(pid);
  return children;
}

}  // namespace zorv::internal
