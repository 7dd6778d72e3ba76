// Literal data of the backend files; what it reads must read back the same
// from its repr.
#include "foundation/server_config/server_discovery.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  zorv::Value v = zorv::parse_python_literal(input);
  const std::string text = v.repr();
  if (zorv::parse_python_literal(text).repr() != text) __builtin_trap();
})
