// zsync control files: the published format ("key: value" header lines, an
// empty line, then per block a truncated rolling checksum and a truncated
// MD4), written compatibly with zsync 0.6.2.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zorv::depot {

// The zsync rolling checksum of a block, as written: a and b big-endian.
std::uint32_t zsync_rsum(std::string_view block);

// 2048 below 100,000,000 bytes, 4096 from there.
std::int64_t calc_block_size(std::int64_t file_size);

// Hash lengths of a file: consecutive matches needed, rsum bytes, checksum bytes.
struct HashLengths {
  int seq_matches, rsum_bytes, checksum_bytes;
};
HashLengths zsync_hash_lengths(std::int64_t length, std::int64_t block_size);

// Writes the control file of `file` into `zsync_file`: headers zsync,
// Filename, MTime, Blocksize, Length, Hash-Lengths, URL, SHA-1, then the block
// sums. `progress_callback` gets the bytes read so far and the file size.
void create_zsync_file(const std::string& file, const std::string& zsync_file, bool legacy_mode = true,
                       const std::function<void(std::int64_t, std::int64_t)>& progress_callback = {});

}  // namespace zorv::depot
