#include "system/system_paths.h"

namespace zorv::system {

SystemPaths& system_paths() {
  static SystemPaths* paths = new SystemPaths;
  return *paths;
}

}  // namespace zorv::system
