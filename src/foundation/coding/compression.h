// Compression by encoding name, as the service protocol negotiates it: "lz4"
// (LZ4 frame), "deflate" (zlib stream, RFC 1950), "gz"/"gzip" (RFC 1952).
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::coding {

// `compress_data`. `compression_level` applies to LZ4 only (0 is LZ4's fast
// default); deflate and gzip use zlib's default level. LZ4 frames store the
// content size and a content checksum. Throws ValueError "Unhandled
// compression '<name>'" for any other name, before anything is done.
std::string compress_data(std::string_view data, std::string_view compression,
                          int compression_level = 0, bool lz4_block_linked = true);

// `decompress_data`. Concatenated gzip members are all read. Corrupt or
// truncated input fails with ValueError naming the format and the reason,
// and so does output beyond `max_size` bytes ("... more than N bytes").
std::string decompress_data(std::string_view data, std::string_view compression,
                            size_t max_size = SIZE_MAX);

// True for the names compress_data accepts.
bool is_known_compression(std::string_view compression);

}  // namespace zorv::coding
