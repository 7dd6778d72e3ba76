// Entry of the zorvmain executable. The scripting package is registered as a
// built-in module before the interpreter starts, so setup scripts `import zorv`
// without any file on disk.
#include <cstdio>
#include <cstring>
#include <string_view>

#include <pybind11/embed.h>

#include "foundation/common/memory_settings.h"
#include "python/module.h"

PYBIND11_EMBEDDED_MODULE(zorv, m) { zorv::python::init_module(m); }

namespace {

constexpr const char* kVersion = "4.3.14.1";

}  // namespace

int main(int argc, char** argv) {
  zorv::keep_freed_memory();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::printf("%s\n", kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "zorvmain %s: the netboot flow is not part of this build yet\n", kVersion);
  return 1;
}
