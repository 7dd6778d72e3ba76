// The value coercions of the system layer's own: the IPv4-only address and
// the four-or-more-digit PCI ids. Everything else uses the foundation's force
// functions (foundation/force/force.h) directly.
#pragma once

#include <string>

namespace zorv::system::internal {

// A dotted IPv4 address in canonical form, white space around it dropped;
// "Invalid ipv4 address: '{v}'".
std::string force_ipv4(const std::string& v);
// Four or more hexadecimal digits, upper-cased; `what` is "vendor" or "device".
std::string force_hardware_id(const std::string& v, const char* what);

}  // namespace zorv::system::internal
