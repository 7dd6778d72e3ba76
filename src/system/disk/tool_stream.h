// The running output of the wiping and imaging tools: one or more processes
// whose output pipes are read together in small pieces, and the splitting of
// those pieces into lines at CR, LF or CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "system/process/process.h"

namespace zorv::system::disk_internal {

// Output pipes read as one stream; the processes are waited for at the end
// and ended (their groups) when the stream is dropped before that.
class ToolStream {
 public:
  ToolStream() = default;
  ToolStream(const ToolStream&) = delete;
  ToolStream& operator=(const ToolStream&) = delete;
  ~ToolStream();

  // Adds a process; `fds` are the pipe ends (owned from now on) to read.
  void add(Child child, std::string display, std::vector<int> fds);
  // Up to `max` bytes from whichever pipe has data; empty when every pipe
  // is at its end.
  std::string read(size_t max);
  // Closes the pipes and waits for every process. Returns the display of
  // the first one that failed with its exit code, or empty.
  std::pair<std::string, int> finish();
  // Every process that failed, in start order (after finish()).
  const std::vector<std::pair<std::string, int>>& failures() const { return failures_; }
  // The display of the first process (the tool of a pipeline).
  std::string first_display() const { return procs_.empty() ? "" : procs_[0].display; }
  // Ends every process (its group when it leads one).
  void kill_all(int signal);

 private:
  struct Proc {
    Child child;
    std::string display;
  };
  std::vector<Proc> procs_;
  std::vector<int> fds_;
  bool finished_ = false;
  std::vector<std::pair<std::string, int>> failures_;
};

// Splits pieces into lines at CR, LF and CR LF; an unfinished tail waits
// for the next piece.
class LineSplitter {
 public:
  // The finished lines of this piece.
  std::vector<std::string> feed(std::string_view piece);
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
  bool last_cr_ = false;
};

// The process environment of a tool: the child environment with LC_ALL=C
// and LD_PRELOAD when `preload` is not empty.
Environment tool_environment(const std::string& preload);

}  // namespace zorv::system::disk_internal
