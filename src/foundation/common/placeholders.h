// Small text and address helpers of the common library. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv::common {

// `replace_placeholders`: for each entry of `placeholders` in order, every
// occurrence of the key in the current text is replaced by the entry's text
// form; later entries see earlier replacements.
std::string replace_placeholders(std::string_view input_string, const Map& placeholders);

// `ip_address_in_network`: true when `address` (IPv4 or IPv6 text, a zone
// allowed; an IPv4-mapped IPv6 address counts as its IPv4 address) lies in
// `network` (ip_network's text; an address alone is one host). Throws
// ValueError for an invalid address or network, or a network with host bits
// set, worded as ip_address() and ip_network() word them.
bool ip_address_in_network(std::string_view address, std::string_view network);

}  // namespace zorv::common
