#include "bootapp/netboot/boot_paths.h"

namespace zorv::bootapp {

BootPaths& boot_paths() {
  static BootPaths paths;
  return paths;
}

}  // namespace zorv::bootapp
