#include "windows/efi/nvram_stats.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"

namespace zorv::windows {

namespace {

std::mutex directory_mutex;
std::string& directory_setting() {
  static std::string directory = kDefaultEfivarsDirectory;
  return directory;
}

}  // namespace

std::string efivars_directory() {
  std::lock_guard lock(directory_mutex);
  return directory_setting();
}

void set_efivars_directory(std::string directory) {
  std::lock_guard lock(directory_mutex);
  directory_setting() = std::move(directory);
}

uint64_t EFINVRAMStats::blocks_used() const {
  // A store reporting more free than total blocks counts as empty, not as
  // a wrapped-around huge figure.
  return blocks_total > blocks_free ? blocks_total - blocks_free : 0;
}

double EFINVRAMStats::usage() const {
  if (blocks_total == 0) return 0.0;
  return static_cast<double>(blocks_used()) / static_cast<double>(blocks_total);
}

std::string EFINVRAMStats::text() const {
  return fmt::format(
      "EFINVRAMStats(block_size={}, blocks_total={}, blocks_free={}, blocks_available={})",
      block_size, blocks_total, blocks_free, blocks_available);
}

EFINVRAMStats get_efi_nvram_stats() {
  std::string directory = efivars_directory();
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw RuntimeError("EFI variables filesystem not found at " + directory);
  struct statvfs vfs {};
  if (::statvfs(directory.c_str(), &vfs) != 0) OSError::raise(errno, directory);
  EFINVRAMStats stats{vfs.f_bsize, vfs.f_blocks, vfs.f_bfree, vfs.f_bavail};
  logging::get_logger("zorvsystem.efi").debug("{}", stats.text());
  return stats;
}

}  // namespace zorv::windows
