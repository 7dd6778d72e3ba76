// How full the firmware's variable store is, read from the file-system
// statistics of the efivarfs mount. The efivarfs directory is one
// process-wide setting (tests point it at a directory of their own); every
// call reads the statistics afresh. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "windows/efi/efi_variables.h"

namespace zorv::windows {

inline constexpr const char* kDefaultEfivarsDirectory =
    "/sys/firmware/efi/efivars";  // SystemPath::kEfiVars

// The efivarfs directory the EFI module works on (SystemPath::kEfiVars;
// efivars_directory() is declared in efi_variables.h).
void set_efivars_directory(std::string directory);

// The four figures of statvfs(2) (f_bsize, f_blocks, f_bfree, f_bavail) and
// the sizes derived from them, in bytes.
struct EFINVRAMStats {
  uint64_t block_size = 0;
  uint64_t blocks_total = 0;
  uint64_t blocks_free = 0;
  uint64_t blocks_available = 0;

  uint64_t blocks_used() const;
  uint64_t size_total() const { return blocks_total * block_size; }
  uint64_t size_free() const { return blocks_free * block_size; }
  uint64_t size_available() const { return blocks_available * block_size; }
  uint64_t size_used() const { return blocks_used() * block_size; }
  // Used share from 0 to 1; 0 for a store that reports no blocks.
  double usage() const;
  // "EFINVRAMStats(block_size=1024, blocks_total=64, blocks_free=16, blocks_available=8)"
  std::string text() const;
  bool operator==(const EFINVRAMStats&) const = default;
};

// Throws RuntimeError "EFI variables filesystem not found at <dir>" when the
// directory is missing and OSError when statvfs fails.
EFINVRAMStats get_efi_nvram_stats();

}  // namespace zorv::windows
