// The diagnostics collector ("zorvbootdebug"): gathers the boot image's
// system facts, the status and journal of its services and its physical
// Ethernet interfaces with their drivers into one JSON report plus raw log
// files under a work directory, and can zip both onto a USB stick.
// Single-threaded; every outside program runs from an argument list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::bootapp::bootdebug {

inline constexpr std::string_view ZORVBOOTDEBUG_TMP_DIR = "/var/tmp/zorv/zorvbootdebug";
inline constexpr std::string_view LOG_DIR_NAME = "logs";

// The local time now as "%Y%m%d_%H%M%S" (report and archive names).
std::string local_timestamp();

// The inspected systemd units, in report order (the `Service` values).
const std::vector<std::string>& service_names();

// Fixed places of the system, swapped by tests.
struct Paths {
  std::string work_dir{ZORVBOOTDEBUG_TMP_DIR};
  std::string sys_class_net = "/sys/class/net";
  std::string sys_block = "/sys/block";
  std::string dev_disk_by_id = "/dev/disk/by-id";
  std::string proc_meminfo = "/proc/meminfo";
  std::string proc_cmdline = "/proc/cmdline";
  std::string firmware_efi = "/sys/firmware/efi";
};

// The two ways of running a tool.
class Commands {
 public:
  virtual ~Commands() = default;
  // Standard output without surrounding white space, whatever the exit
  // status (undecodable bytes dropped); "" with the warning "Failed to
  // execute command ..." when the tool cannot be started.
  virtual std::string output(const std::vector<std::string>& argv) = 0;
  // Exit status 0; false also when the tool cannot be started.
  virtual bool success(const std::vector<std::string>& argv) = 0;
};
// Through the system layer's process runner (PATH lookup).
class SystemCommands : public Commands {
 public:
  std::string output(const std::vector<std::string>& argv) override;
  bool success(const std::vector<std::string>& argv) override;
};

struct ExcerptLevels {
  std::string journal_range;  // "a..b" for journalctl -p
  std::string kernel_list;    // "a,b,..." for dmesg --level=
};
// From --excerpt-level (when given) or --excerpt-mode ("short" / "full").
// Throws ValueError when no level can be read.
ExcerptLevels excerpt_levels(const std::optional<std::string>& level_text, const std::string& mode);

struct Options {
  ExcerptLevels levels;
  int excerpt_lines = 30;  // 0: every line
  bool raw_logs = true;
};

class Collector {
 public:
  Collector(Commands& commands, Paths paths, Options options, std::string python_version);

  // The `SystemEnv` record.
  Map system_env();
  // The `ServiceInfo` records of a --services text (in its order). Throws
  // ValueError "Invalid service(s): ..." naming unknown ones.
  Map services(const std::string& service_list);
  // The `NetworkInterface` records of the physical Ethernet interfaces.
  std::vector<Value> interfaces();

  std::string log_dir() const { return paths_.work_dir + "/" + std::string(LOG_DIR_NAME); }

 private:
  Map service_info(const std::string& service);
  Map interface_info(const std::string& name, const std::vector<std::string>& loaded);
  // Writes `text` to `path` (UTF-8); failures are warnings.
  void write_text(const std::string& path, const std::string& text);

  Commands& commands_;
  Paths paths_;
  Options options_;
  std::string python_version_;
};

// The report as the program writes it: 2-blank indent, ASCII only, no final
// line feed.
std::string report_json(const Value& report);
// `text` with every value of the kernel command line's secret keys (pckey,
// otp, pwh; read from `proc_cmdline`) replaced by a mask: what the collector
// writes leaves the machine on a stick.
std::string without_cmdline_secrets(std::string text, const std::string& proc_cmdline);

// The USB copy of the collected files; returns nothing, every failure is a
// warning except a mount point whose parent is missing (OSError).
struct UsbOptions {
  std::string mount_point = "/media/usb";
  bool automount = true;
  bool unmount_after_copy = true;
};
void copy_to_usb(Commands& commands, const Paths& paths, const UsbOptions& options);

// The whole program with its command line; returns the exit status.
int zorvbootdebug_main(int argc, char** argv, Commands& commands, const Paths& paths,
                       const std::string& python_version);

}  // namespace zorv::bootapp::bootdebug
