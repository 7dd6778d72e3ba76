// `cd`: a working-directory scope. Entering changes the process's working
// directory; leaving, also by an exception, changes back to the one before.
// The working directory is process-wide: code that runs tools in another
// directory should give the tool its own (SpawnOptions::working_directory)
// rather than change the process's. Used by the archive code and the depot.
#pragma once

#include <string>

namespace zorv::system {

class cd {
 public:
  // Throws OSError when the current directory cannot be read or `path`
  // cannot be entered (nothing changed then).
  explicit cd(const std::string& path);
  // Changes back; a failure to do so is logged, never thrown.
  ~cd();
  cd(const cd&) = delete;
  cd& operator=(const cd&) = delete;

  const std::string& previous() const { return previous_; }

 private:
  std::string previous_;
  int previous_fd_ = -1;
};

}  // namespace zorv::system
