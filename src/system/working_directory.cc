#include "system/working_directory.h"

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
  if (::chdir(path.c_str()) != 0) OSError::raise(errno, path);
}

cd::~cd() {
  if (::chdir(previous_.c_str()) != 0) {
    logging::get_logger().error("Failed to change back to '{}': {}", previous_,
                                std::strerror(errno));
  }
}

}  // namespace zorv::system
