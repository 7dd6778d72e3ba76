// Entry of the diagnostics collector personality ("zorvbootdebug"). The
// collector itself is not part of this build yet: the entry says so and
// fails.
#include <cstdio>

#include "bootapp/personality.h"

namespace zorv::bootapp {

int run_zorvbootdebug(int argc, char** argv) {
  std::fprintf(stderr, "zorvbootdebug: the diagnostics collector is not built yet\n");
  return 1;
}

}  // namespace zorv::bootapp
