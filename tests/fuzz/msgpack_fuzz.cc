// MessagePack bytes into values, and back.
#include "foundation/coding/msgpack.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  zorv::Value v = zorv::coding::msgpack_decode(input);
  (void)zorv::coding::msgpack_decode(zorv::coding::msgpack_encode(v));
  (void)v.repr();
})
