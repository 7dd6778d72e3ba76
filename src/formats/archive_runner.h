// The runner behind the archive classes: a pipeline of tool argument lists
// started through the system layer's process runner, its verbose output
// counted into a progress subject and its diagnostics kept for the error.
// One run per call; safe from any thread.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/subjects/subjects.h"

namespace zorv::formats::internal {

class MemberCheck;

struct ToolRun {
  std::vector<std::vector<std::string>> stages;  // stdout of each feeds the next
  std::string working_directory;                 // of every stage; empty: ours
  std::string input;                             // written to the first stage's stdin
  int output_fd = -1;                            // the last stage's stdout, or collected
  std::shared_ptr<ProgressSubject> progress;
  int64_t progress_end = 0;
  // All diagnostics for the error text (creation), else the tools' own
  // complaint lines or the last block read.
  bool keep_all_errors = false;
};

// Runs the pipeline. Throws RuntimeError "Command '<pipeline>' failed with
// code <code>: <error output>" when a stage exits non-zero, and the runner's
// errors (CommandNotFoundException for a missing tool).
void run_tools(const ToolRun& run);

// Runs `decompressor | tool` with the decompressed stream passing through
// `check` on its way (a refused member stops both processes; the check's
// error is thrown). Otherwise as run_tools.
void run_checked(const ToolRun& run, MemberCheck& check);

// Runs a listing pipeline and returns the last stage's output. Error output
// is kept apart from the listing.
std::string run_listing(const std::vector<std::vector<std::string>>& stages);

// Closes a descriptor when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// A file with `content`, created exclusively with a random name and mode
// 0600 in the temporary directory, removed when the object goes.
class PrivateFile {
 public:
  explicit PrivateFile(const std::string& content);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zorv::formats::internal
