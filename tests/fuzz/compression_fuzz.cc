// LZ4 frames, zlib streams and gzip members as they arrive from the service.
#include "foundation/coding/compression.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  static const char* kNames[] = {"lz4", "deflate", "gzip"};
  const char* name = kNames[zorv::fuzz::take_mode(input, 3)];
  (void)zorv::coding::decompress_data(input, name);
})
