// Entry of the file patcher personality ("pelkin"). The patcher itself is
// not part of this build yet: the entry says so and fails.
#include <cstdio>

#include "bootapp/personality.h"

namespace zorv::bootapp {

int run_pelkin(int argc, char** argv) {
  std::fprintf(stderr, "pelkin: the file patcher is not built yet\n");
  return 1;
}

}  // namespace zorv::bootapp
