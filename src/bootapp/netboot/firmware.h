// Firmware facts of the booted client: UEFI, Secure Boot, and whether the
// machine was started from a locally installed boot image. Used by the flow
// and by setup scripts; any thread.
#pragma once

#include <string>
#include <vector>

namespace zorv::bootapp {

// True when "/sys/firmware/efi" exists.
bool isUEFI();
// On UEFI, `mokutil --sb-state` reporting "enabled"; false in every other
// case, errors included.
bool isSecureboot();
// Whether `efibootmgr -v` shows the current boot entry as the locally
// installed boot image; false on any failure.
bool isLocalBoot();

// The decision of isLocalBoot on a listing: the second field of the
// "BootCurrent" line names the entry; true when a line holding that number
// also holds "zorvbootimage". Throws RuntimeError without a current entry.
bool listing_shows_local_boot(const std::vector<std::string>& lines);

}  // namespace zorv::bootapp
