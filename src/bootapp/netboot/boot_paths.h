// Fixed paths of the netboot flow, in one table with their real defaults.
// Unit tests point entries at a private tree; end-to-end tests keep the
// defaults and run inside namespaces instead. Set once before a run; read
// from any thread afterwards.
#pragma once

#include <string>
#include <utility>

namespace zorv::bootapp {

struct BootPaths {
  std::string log_file = "/tmp/log";
  std::string exitcode_file = "/tmp/exitcode";
  std::string version_file = "/version";
  std::string firmware_efi = "/sys/firmware/efi";
  std::string active_tty = "/sys/class/tty/tty0/active";
  std::string tty1 = "/dev/tty1";
  std::string tty2 = "/dev/tty2";
  std::string resolv_conf = "/etc/resolv.conf";
  std::string dhcp_leases_dir = "/var/lib/dhcp";
  std::string pre_script = "/tmp/pre-execute-script";
};

BootPaths& boot_paths();

// Points the table elsewhere for the life of the object (tests).
class ScopedBootPaths {
 public:
  explicit ScopedBootPaths(BootPaths paths) : saved_(boot_paths()) {
    boot_paths() = std::move(paths);
  }
  ~ScopedBootPaths() { boot_paths() = saved_; }
  ScopedBootPaths(const ScopedBootPaths&) = delete;
  ScopedBootPaths& operator=(const ScopedBootPaths&) = delete;

 private:
  BootPaths saved_;
};

}  // namespace zorv::bootapp
