// Records of a Windows driver INF file (sections, version, target-OS
// decorations, manufacturers, hardware ids, devices and install directives),
// the integer reader INF numbers need, the ".reg" value formatters and the
// content hash that names a driver's driver-store folder. Pure computation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::windows {

// AddReg flags of the INF format.
inline constexpr int64_t FLG_ADDREG_BINVALUETYPE = 0x1;
inline constexpr int64_t FLG_ADDREG_NOCLOBBER = 0x2;
inline constexpr int64_t FLG_ADDREG_DELVAL = 0x4;
inline constexpr int64_t FLG_ADDREG_APPEND = 0x8;
inline constexpr int64_t FLG_ADDREG_KEYONLY = 0x10;
inline constexpr int64_t FLG_ADDREG_OVERWRITEONLY = 0x20;
inline constexpr int64_t FLG_ADDREG_64BITKEY = 0x1000;
inline constexpr int64_t FLG_ADDREG_KEYONLY_COMMON = 0x2000;
inline constexpr int64_t FLG_ADDREG_32BITKEY = 0x4000;
inline constexpr int64_t FLG_ADDREG_TYPE_MASK = 0xFFFF0001;
inline constexpr int64_t FLG_ADDREG_TYPE_BINARY = 0x1;
inline constexpr int64_t FLG_ADDREG_TYPE_SZ = 0x0;
inline constexpr int64_t FLG_ADDREG_TYPE_MULTI_SZ = 0x10000;
inline constexpr int64_t FLG_ADDREG_TYPE_EXPAND_SZ = 0x20000;
inline constexpr int64_t FLG_ADDREG_TYPE_DWORD = 0x10001;
inline constexpr int64_t FLG_ADDREG_TYPE_NONE = 0x20001;

// The Windows processor architecture of driver integration.
enum class InfArchitecture { X86, X64, IA64, ARM, ARM64 };
// "x86", "x64", ...
std::string_view architecture_value(InfArchitecture a);
// The INF form: "amd64" for x64, else the value.
std::string_view architecture_inf_value(InfArchitecture a);
// Lower-cased text; "x86_64" and "amd64" give X64. Throws ValueError.
InfArchitecture architecture_from_string(std::string_view text);

enum class INFSectionType {
  STRINGS,
  VERSION,
  MANUFACTURER,
  DD_INSTALL,
  DD_INSTALL_HW,
  SERVICE_INSTALL,
  EVENT_LOG_INSTALL,
  ADD_REGISTRY_SECTION,
  ADD_INTERFACE_SECTION,
};
std::string_view section_type_value(INFSectionType t);

struct INFSection {
  // Trimmed and lower-cased; without a type, the type follows the name.
  explicit INFSection(std::string_view name, std::optional<INFSectionType> type = std::nullopt);
  std::string name;
  std::optional<INFSectionType> type;
  std::vector<std::string> lines;
  // Shared so that records handed out outlive a new parse of their file.
  std::shared_ptr<INFSection> ref_section;
};

struct INFDriverVer {
  int64_t date = 0;  // seconds since the POSIX epoch, midnight UTC
  int64_t version[4] = {0, 0, 0, 0};
};

struct INFVersion {
  std::string Class;
  std::string ClassGUID;  // without braces, upper-case
  std::string Provider;
  INFDriverVer DriverVer;
};

// One target-OS decoration "NT{arch}.{major}.{minor}.{product type}.{suite mask}.{build}".
struct INFTargetOSVersion {
  InfArchitecture Architecture = InfArchitecture::X64;
  std::optional<int64_t> OSMajorVersion, OSMinorVersion, ProductType, SuiteMask, BuildNumber;

  // Throws ValueError "Invalid TargetOSVersion: {text}".
  static INFTargetOSVersion from_string(std::string_view text);
  std::string to_string() const;
  // "INFTargetOSVersion(...)".
  std::string repr() const;
  // Major, minor, build (null as 0): 1, -1 or 0.
  int compare_version(const INFTargetOSVersion& other) const;
  bool matches_platform(const INFTargetOSVersion& other) const;
};

struct INFManufacturer {
  std::string name;
  std::string models_section_name;
  std::vector<INFTargetOSVersion> target_os_version;
};

// Device-type texts that have a structured id part ("Monitor" excepted).
bool is_device_type(std::string_view type);

struct INFHardwareID {
  std::string device_type;
  std::optional<std::string> vendor_id, device_id, subsystem_vendor_id, subsystem_device_id;
  std::optional<std::string> revision, base_class_code, subclass_code, programming_interface_code;
  std::optional<std::string> custom_id;
  std::optional<std::string> hdaudio_function_group_type;

  const std::optional<std::string>& product_id() const { return device_id; }
  std::optional<std::string> subsystem_id() const;
  static INFHardwareID from_string(std::string_view text);
  std::string to_string() const;
  // "INFHardwareID(...)".
  std::string repr() const;
};

struct INFAddRegDirective {
  std::shared_ptr<INFSection> section;
  std::string reg_root;
  std::optional<std::string> subkey, value_entry_name;
  std::optional<int64_t> flags;
  std::vector<std::string> values;
  std::optional<std::string> security_descriptor_string;
  // Text form for messages.
  std::string repr() const;
};

struct INFDelRegDirective {
  std::shared_ptr<INFSection> section;
  std::string reg_root, subkey;
  std::optional<std::string> value_entry_name;
  std::optional<int64_t> flags;
};

struct INFBitRegDirective {
  std::shared_ptr<INFSection> section;
  std::string reg_root, subkey;
  std::optional<std::string> value_entry_name;
  std::optional<int64_t> flags;
  int64_t byte_mask = 0, byte_to_modify = 0;
};

struct INFRebootDirective {
  std::shared_ptr<INFSection> section;
};

struct INFServiceFailureActionsInstall {
  std::optional<std::string> ResetPeriod, NonCrashFailures, Action;
};

struct INFServiceTriggerInstall {
  std::optional<std::string> TriggerType, Action, SubType, DataItem, FailureActions;
};

struct INFServiceInstallDirective {
  std::shared_ptr<INFSection> section;
  std::string ServiceName;
  std::optional<int64_t> flags;
  std::optional<std::string> DisplayName, Description;
  std::optional<int64_t> ServiceType, StartType, ErrorControl;
  std::optional<std::string> ServiceBinary, StartName, LoadOrderGroup;
  std::vector<std::string> Dependencies;
  std::optional<std::string> Security;
  std::vector<std::string> RequiredPrivileges;
  std::optional<std::string> ServiceSidType, DelayedAutoStart;
  std::vector<INFServiceTriggerInstall> AddTrigger;
  std::optional<std::string> BootFlags;
  std::vector<INFAddRegDirective> AddReg;
  std::vector<INFDelRegDirective> DelReg;
  std::vector<INFBitRegDirective> BitReg;
};

using INFDirective = std::variant<INFAddRegDirective, INFDelRegDirective, INFBitRegDirective,
                                  INFRebootDirective, INFServiceInstallDirective>;

// A device's install directives. Devices of the same install section share
// one immutable list, so a model section of thousands of lines holds one copy.
class DirectiveList {
 public:
  DirectiveList() = default;
  explicit DirectiveList(std::shared_ptr<const std::vector<INFDirective>> list)
      : list_(std::move(list)) {}
  const std::vector<INFDirective>& items() const {
    static const std::vector<INFDirective> kNone;
    return list_ ? *list_ : kNone;
  }
  std::vector<INFDirective>::const_iterator begin() const { return items().begin(); }
  std::vector<INFDirective>::const_iterator end() const { return items().end(); }
  size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const INFDirective& at(size_t i) const { return items().at(i); }

 private:
  std::shared_ptr<const std::vector<INFDirective>> list_;
};

struct INFDevice {
  std::string description;
  std::string manufacturer;
  std::string configuration;
  std::optional<INFHardwareID> hardware_id;
  std::vector<INFHardwareID> compatible_ids;
  std::optional<INFTargetOSVersion> target_os_version;
  DirectiveList install_directives;
  // The hardware id (when set), then the compatible ids.
  std::vector<INFHardwareID> hardware_ids() const;
};

// ".reg" value text.
std::string reg_dword(int64_t value);
// Bytes as "xx,xx,..." (text given as UTF-8 is written as UTF-16LE).
std::string reg_hex_bytes(std::string_view bytes, bool null_terminated = true);
std::string reg_hex_text(std::string_view utf8, bool null_terminated = true);
// Texts given as UTF-8; throws ValueError "No values given" for an empty list.
std::string reg_multi_sz(const std::vector<std::string>& utf8_values);
std::string reg_expand_sz(std::string_view utf8);
// The same for values given as bytes (taken as they are).
std::string reg_multi_sz_bytes(const std::vector<std::string>& values);
std::string reg_expand_sz_bytes(std::string_view bytes);

double current_timestamp();

// Empty text gives 0; with base the text is read in that base (16 accepts
// "0x"); without, "0x"/"0o"/"0b" prefixes decide and plain decimal has no
// leading zeros, and failing that the text is read as hexadecimal.
int64_t to_int(std::string_view text, std::optional<int> base = std::nullopt);

// (hash * 39 + byte) mod 2^64 over the bytes, then byte-swapped.
uint64_t calc_hash(std::string_view data);
// Lower-case hexadecimal, at least 8 digits.
std::string hash_text(uint64_t hash);

}  // namespace zorv::windows
