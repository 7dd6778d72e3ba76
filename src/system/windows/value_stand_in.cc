// The Windows build compiles the error classes without the dynamic value
// (whose Unicode tables come from a library not built for Windows here).
// The error classes need four of its functions: the text repr that OSError
// uses for file names is the Windows variant's own, and the three that only
// the service errors use (never raised by the Windows variants) stop the
// program with a clear message should one ever be reached.
#include <cstdio>
#include <cstdlib>

#include "foundation/value.h"
#include "system/win/output.h"

namespace zorv {

namespace {
[[noreturn]] void unavailable(const char* what) {
  std::fprintf(stderr, "zorv: %s is not part of the Windows build\n", what);
  std::abort();
}
}  // namespace

std::string py_repr_string(std::string_view s) { return system::win::py_repr(s); }
std::string Value::repr() const { unavailable("Value::repr"); }
bool Value::truthy() const { unavailable("Value::truthy"); }
const std::vector<Value>& Value::as_list() const { unavailable("Value::as_list"); }

}  // namespace zorv
