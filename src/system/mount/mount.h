// Mounting shares and devices: SMB/CIFS URLs through the kernel's CIFS
// client (credentials in a private temporary file), WebDAV URLs through
// `zorv-rclone` or davfs2, local paths and file:// URLs. Every temporary file
// is removed when the call ends. Blocking; safe from any thread (calls on the
// same mount point are not coordinated).
#pragma once

#include <chrono>
#include <string>

#include "foundation/value.h"

namespace zorv::system {

// `options`: a map of named mount options in the order given (null: none).
// Throws ValueError for bad URLs and unsafe option text, RuntimeError
// "Failed to mount '{dev}': {err}" when the tool fails.
void mount(const std::string& dev, const std::string& mountpoint, const Value& options = Value());
// Unmounts when mounted, up to `max_attempts` runs of `umount` three seconds
// apart. Throws RuntimeError "Failed to umount '{x}': {err}".
void umount(const std::string& devOrMountpoint, int max_attempts = 10);
// True when a line of "/proc/mounts" names it as device or mount point
// (the kernel's octal escapes decoded).
bool is_mounted(const std::string& devOrMountpoint);
// The WebDAV mount through `zorv-rclone`.
void rclone_mount(const std::string& dev, const std::string& mountpoint, const Value& options);
// The pause between umount attempts (tests shorten it).
void set_umount_retry_pause(std::chrono::milliseconds pause);
// Decodes the octal escapes ("\040") of a "/proc/mounts" field.
std::string decode_mount_field(const std::string& field);

}  // namespace zorv::system
