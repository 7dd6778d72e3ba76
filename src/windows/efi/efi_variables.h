// The firmware boot manager's variables on efivarfs: load options
// ("Boot####"), BootOrder, BootCurrent and BootNext, and the removal of the
// kernel's crash records ("dump-*"). Works on the variable files of the
// efivarfs directory (SystemPath::kEfiVars, one setting for the process) and
// runs no tool. Every variable is written as attribute word plus data in one
// write() call, as efivarfs requires. Objects are plain values; use from one
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::windows {

enum class EFIVariableAttribute : uint32_t {
  NON_VOLATILE = 1,
  BOOTSERVICE_ACCESS = 2,
  RUNTIME_ACCESS = 4,
  HARDWARE_ERROR_RECORD = 8,
  AUTHENTICATED_WRITE_ACCESS = 16,
  TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 32,
  APPEND_WRITE = 64,
};

enum class DevicePathType : int {
  HARDWARE_DEVICE_PATH = 1,
  ACPI_DEVICE_PATH = 2,
  MESSAGING_DEVICE_PATH = 3,
  MEDIA_DEVICE_PATH = 4,
  BIOS_BOOT_SPECIFICATION_DEVICE_PATH = 5,
  END_OF_HARDWARE_DEVICE_PATH = 127,
};

// One element of a parsed file path list. For a hard-drive media node
// device_type/status_flag are the low/high halves of the partition number,
// part_id the partition signature as a GUID and loader the path of the
// file-path node that follows it (that node is not listed on its own).
struct EFIFilePath {
  int type = 0;
  int sub_type = 0;
  std::optional<int> device_type;
  std::optional<int> status_flag;
  std::optional<std::string> loader;
  std::optional<std::string> part_id;
};

struct EFIBootEntry {
  std::string guid;
  std::string label;
  int bootnum = 0;
  uint32_t attributes = 0;
  std::vector<EFIFilePath> file_path_list;
  std::optional<std::string> optional_data;  // bytes; always set by from_file

  // Parses one load option file. Throws ValueError "Invalid filename: {path}"
  // for a name that is no load option, ValueError for content that does not
  // hold a well-formed load option, OSError when the file cannot be read.
  static EFIBootEntry from_file(const std::string& path);
  // The same for the content of such a file (the variable's attribute word
  // first), `path` naming it in errors; bootnum and guid stay unset.
  static EFIBootEntry from_bytes(std::string_view data, const std::string& path);
  // "<EFIBootEntry bootnum=N label='...'>".
  std::string repr() const;
};

// The efivarfs directory in use.
std::string efivars_directory();

// Removes every variable whose file name begins with "dump-". Throws
// RuntimeError "EFI variables filesystem not found at {dir}" without the
// directory.
void cleanup_efi_nvram();

// An entry of a boot order: an entry number, or a label looked up among
// the load options.
using BootOrderItem = std::variant<int64_t, std::string>;

class EFIBootManager {
 public:
  // Takes the vendor GUID of the first BootCurrent variable, else of the
  // first BootOrder variable. Throws RuntimeError "EFI variables filesystem
  // not found at {dir}" or "Failed to get BootCurrent and BootOrder var".
  EFIBootManager();

  const std::optional<std::string>& guid() const { return guid_; }

  // The load options of the manager's GUID, ascending by number. One broken
  // load option fails the call.
  std::vector<EFIBootEntry> get_boot_entries() const;
  // Empty without a BootOrder variable.
  std::vector<int> get_boot_order() const;
  // Rewrites BootOrder keeping its attribute word. Labels are looked up once
  // among the load options (the highest number wins for a label used twice);
  // an unknown label throws KeyError before anything is written. Without a
  // BootOrder variable nothing happens.
  void set_boot_order(const std::vector<BootOrderItem>& boot_order) const;
  // RuntimeError "Failed to get BootCurrent var" without the variable.
  int get_boot_current() const;
  std::optional<int> get_boot_next() const;
  // nullopt unsets it.
  void set_boot_next(std::optional<int64_t> bootnum) const;
  void unset_boot_next() const;

 private:
  // The first regular file of the directory whose name matches `kind` and
  // whose GUID is the manager's.
  std::optional<std::string> first_file(int kind) const;
  std::optional<std::string> guid_;
};

}  // namespace zorv::windows
