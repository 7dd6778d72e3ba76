// zsync control files and the delta-transfer core: the published format
// ("key: value" header lines, an empty line, then per block a truncated
// rolling checksum and a truncated MD4), written compatibly with zsync 0.6.2;
// reading such files; and the rolling match of local seed files against a
// control file, which yields the patch instructions that rebuild the target.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depot/patch_instructions.h"

namespace zorv::depot {

// Progress of the long core calls: bytes processed so far and in total.
using CoreProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// The version text of the core.
std::string rs_version();

// The zsync rolling checksum of a block: a in the high, b in the low 16 bits.
std::uint32_t zsync_rsum(std::string_view block);
// `rsum` (the low `num_bytes` bytes of the checksum) of a block.
std::uint32_t rsum(std::string_view block, int num_bytes = 4);
// The checksum of the block one byte further: `old_char` leaves, `new_char`
// enters.
std::uint32_t update_rsum(std::uint32_t rsum, unsigned char old_char, unsigned char new_char,
                          std::int64_t block_size);
// The first `num_bytes` bytes (1-16) of the block's MD4.
std::string md4(std::string_view block, int num_bytes = 16);

// 2048 below 100,000,000 bytes, 4096 from there.
std::int64_t calc_block_size(std::int64_t file_size);

// Hash lengths of a file: consecutive matches needed, rsum bytes, checksum bytes.
struct HashLengths {
  int seq_matches, rsum_bytes, checksum_bytes;
};
HashLengths zsync_hash_lengths(std::int64_t length, std::int64_t block_size);

// One block's checksums; the last block is summed padded with zero bytes.
struct BlockInfo {
  std::int64_t block_id = 0;
  std::int64_t offset = 0;
  std::uint32_t rsum = 0;                    // low rsum_bytes bytes
  std::array<unsigned char, 16> checksum{};  // first checksum_bytes bytes, rest zero
};

// The content of a control file.
struct ZsyncFileInfo {
  std::string version = "0.6.2";
  std::string filename;
  std::optional<std::string> mtime;  // as written: "Tue, 01 Dec 2026 10:00:00 +0000"
  std::int64_t block_size = 2048;
  std::int64_t length = 0;
  int seq_matches = 1, rsum_bytes = 4, checksum_bytes = 16;
  std::string url;
  std::string sha1;  // 40 lower-case hex digits
  std::vector<BlockInfo> block_infos;
};

std::vector<BlockInfo> calc_block_infos(const std::string& file, std::int64_t block_size,
                                        int rsum_bytes = 4, int checksum_bytes = 16,
                                        const CoreProgress& progress_callback = {});

// The control-file content of `file`: block size, hash lengths and block
// sums as zsyncmake 0.6.2 chooses them, MTime from the file. Both modes write
// the 0.6.2 header set.
ZsyncFileInfo create_zsync_info(const std::string& file, bool legacy_mode = true,
                                const CoreProgress& progress_callback = {});
// Writes zsync, Filename, MTime (when known), Blocksize, Length,
// Hash-Lengths, URL and SHA-1, the empty line and the block sums.
void write_zsync_file(const ZsyncFileInfo& info, const std::string& zsync_file);
void create_zsync_file(const std::string& file, const std::string& zsync_file,
                       bool legacy_mode = true, const CoreProgress& progress_callback = {});
// Reads a control file. ValueError for a file that is not one (missing or
// nonsensical headers, fewer block sums than the length needs).
ZsyncFileInfo read_zsync_file(const std::string& zsync_file);

// Instructions that together rebuild the target the control file describes,
// in target order: blocks found in the local `files` (source = index into
// `files`) and the rest from the remote file (source -1, source offset =
// target offset). Neighbouring blocks of one source are merged.
std::vector<PatchInstruction> get_patch_instructions(const ZsyncFileInfo& info,
                                                     const std::vector<std::string>& files,
                                                     const CoreProgress& progress_callback = {});

}  // namespace zorv::depot

namespace zorv::depot {

// The header lines of a control file's text (each trimmed, split at its
// first ":" into trimmed key and value, a repeated key keeping its first
// place) up to the first empty line; `data_offset` is set to where the block
// sums start. ValueError "Invalid header line '...'" for a line without ":".
std::vector<std::pair<std::string, std::string>> parse_zsync_header(std::string_view content,
                                                                    std::size_t& data_offset);

}  // namespace zorv::depot
