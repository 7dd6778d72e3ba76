#include "system/working_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::system {

cd::cd(const std::string& path) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) OSError::raise(errno);
  previous_ = buffer;
  // Held open so the way back works even when the directory is renamed meanwhile.
  previous_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previous_fd_ < 0) OSError::raise(errno, previous_);
  if (::chdir(path.c_str()) != 0) {
    int error = errno;
    ::close(previous_fd_);
    OSError::raise(error, path);
  }
}

cd::~cd() {
  if (::fchdir(previous_fd_) != 0) {
    logging::get_logger().error("Failed to change back to '{}': {}", previous_,
                                std::strerror(errno));
  }
  ::close(previous_fd_);
}

}  // namespace zorv::system
