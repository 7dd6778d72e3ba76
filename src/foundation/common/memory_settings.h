// Process-wide heap settings for a long-running client that decodes large
// service results: the allocator keeps freed memory for the next result
// instead of handing it back to the kernel and faulting it in again. Called
// once at start by the programs (never by the library for a host that embeds
// it, such as the Python interpreter loading the `zorv` extension).
#pragma once

namespace zorv {

// glibc malloc: blocks up to 32 MiB (the most it allows) come from the heap
// (not from a mapping of their own that free() unmaps), the heap grows 16 MiB
// at a time, and free() trims it back only when 256 MiB at its top are
// unused. Idempotent.
void keep_freed_memory();

}  // namespace zorv
