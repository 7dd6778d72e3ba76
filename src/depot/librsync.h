// rsync-style delta transfer of single files over librsync: the signature of
// a file a peer holds, the delta of a local file against such a signature,
// and the patch that rebuilds the new file from the old file and a delta.
// librsync is loaded when one of these functions is first used, so a machine
// without it fails only these three functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/errors.h"

namespace zorv::depot {

inline constexpr std::size_t RS_DEFAULT_BLOCK_LEN = 2048;
inline constexpr std::size_t RS_DEFAULT_STRONG_LEN = 8;
inline constexpr std::uint32_t RS_MD4_SIG_MAGIC = 0x72730136;
inline constexpr std::size_t RS_JOB_BLOCKSIZE = 65536;
inline constexpr std::size_t MAX_SPOOL = 5242880;
inline constexpr int RS_DONE = 0;
inline constexpr int RS_BLOCKED = 1;

// A librsync result code other than done or blocked; the message is
// librsync's own text for it.
class LibrsyncError : public RuntimeError {
  ZORV_EXCEPTION_BODY(LibrsyncError, RuntimeError)
};

// The signature of `filename` (MD4 kind, 2048-byte blocks, 8-byte strong
// sums): base64 text with a line break after every 76 characters and at the
// end, or the raw bytes. Throws RuntimeError
// "Failed to get librsync signature from {filename}: {err}".
std::string librsyncSignature(const std::string& filename, bool base64Encoded = true);

// Writes the delta of `filename` against the raw `signature` bytes into
// `deltafile`. Throws ValueError when the names are equal, RuntimeError
// "Failed to write delta file {deltafile}: {err}" otherwise.
void librsyncDeltaFile(const std::string& filename, const std::string& signature,
                       const std::string& deltafile);

// Rebuilds `newfile` from `oldfile` and `deltafile`. Throws ValueError for
// equal names (compared as passed), RuntimeError
// "Failed to patch file {oldfile}: {err}" otherwise.
void librsyncPatchFile(const std::string& oldfile, const std::string& deltafile,
                       const std::string& newfile);

}  // namespace zorv::depot
