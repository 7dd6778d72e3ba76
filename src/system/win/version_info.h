// The string tables of a version resource (the VS_VERSIONINFO block that
// GetFileVersionInfo returns): every entry of every table, read with bounds
// checks (the block comes from a file that may be hostile). Pure function,
// safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zorv::system::win {

// The twelve keys, preset to "", plus every entry of every string table of
// `block` (a later table overwrites an earlier one). Malformed parts end the
// walk of their level; what was read before them is kept.
std::map<std::string, std::string> version_strings(std::string_view block);

}  // namespace zorv::system::win
