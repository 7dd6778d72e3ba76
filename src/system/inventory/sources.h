// The raw sources of the hardware inventory, parsed into tables: the PCI
// table of `lspci -vn`, the HD-audio codec files, the USB table of
// `lsusb -v` and the DMI table of `dmidecode`.
#pragma once

#include <string>
#include <vector>

#include "foundation/value.h"

namespace zorv::system::inventory {

// Bus id -> {vendorId, deviceId, subsystemVendorId, subsystemDeviceId, revision}.
Value parse_lspci(const std::vector<std::string>& lines);
// One codec record from the lines of a codec file.
Value parse_codec(const std::vector<std::string>& lines);
// "card0codec#0" -> codec record, from the directory (normally /proc/asound).
Value read_hdaudio(const std::string& root);
// "001:002" -> sections; stops quietly at a parse failure (logged).
Value parse_lsusb(const std::vector<std::string>& lines);
// Type name -> list of records.
Value parse_dmidecode(const std::vector<std::string>& lines);
// lshw's XML text with the characters its parser cannot take replaced by ".".
std::string clean_lshw_xml(const std::vector<std::string>& lines);

}  // namespace zorv::system::inventory
