// JSON text into values; what we write must read back.
#include "foundation/coding/json.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  zorv::Value v = zorv::coding::json_decode(input);
  (void)zorv::coding::json_decode(zorv::coding::json_encode(v));
  (void)v.repr();
})
