// The hardware inventory of the Linux system layer, driven by the
// hardware-audit configuration: raw data from lshw, lspci, the HD-audio
// codec files, lsusb and dmidecode, mapped onto the configured classes and
// attributes; derived attributes from formulas; the audit records.
#pragma once

#include <string>
#include <vector>

#include "foundation/value.h"
#include "system/file_tree.h"

namespace zorv::system {

// Runs the tools and maps their output: class name -> list of attribute
// maps, plus "SCANPROPERTIES". An empty configuration gives an empty map.
Value hardwareInventory(const Value& config, ProgressPtr progress = nullptr);
// Completes `zorvValues` (changed in place and returned) with the derived
// attributes of the configuration's formulas.
Value hardwareExtendedInventory(const Value& config, Value zorvValues = Value(),
                                ProgressPtr progress = nullptr);
// The audit (hooked): a list of AuditHardwareOnHost objects for `hostId`.
Value auditHardware(const Value& config, const Value& hostId, ProgressPtr progress = nullptr);

namespace inventory {

// The raw output the inventory maps (tests hand in recorded output).
struct Sources {
  std::vector<std::string> lshw;   // lshw -xml
  std::vector<std::string> lspci;  // lspci -vn
  std::string asound_root = "/proc/asound";
  std::vector<std::string> lsusb;      // lsusb -v
  std::vector<std::string> dmidecode;  // dmidecode
};
// Runs the tools (by name, sbin directories on the path, lshw in the C
// locale). lshw, lspci and dmidecode failures raise; lsusb's are logged.
Sources gather_sources();
// The inventory of `config` over `sources`.
Value map_inventory(const Value& config, const Sources& sources);

}  // namespace inventory
}  // namespace zorv::system
