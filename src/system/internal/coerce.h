// The value coercions the system layer applies to its arguments and to what
// it reads from the machine: the foundation's force functions on texts, plus
// the IPv4-only address and the four-or-more-digit PCI ids of this layer.
#pragma once

#include <string>

#include "foundation/value.h"

namespace zorv::system::internal {

bool force_bool(const Value& v);
int64_t force_int(const Value& v);
// Lower-cased; "Bad hostname: '{v}'".
std::string force_hostname(const std::string& v);
// Lower-cased, at least three labels; "Bad fqdn: '{v}'".
std::string force_fqdn(const std::string& v);
// Lower-cased, at least two labels; "Bad domain: '{v}'".
std::string force_domain(const std::string& v);
// Four dotted numbers 0-255; "Invalid netmask: '{v}'".
std::string force_netmask(const std::string& v);
// A dotted IPv4 address in canonical form; "Invalid ipv4 address: '{v}'".
std::string force_ipv4(const std::string& v);
// Four or more hexadecimal digits, upper-cased; `what` is "vendor" or "device".
std::string force_hardware_id(const std::string& v, const char* what);
// Six lower-case pairs joined by ":"; empty stays empty.
std::string force_hardware_address(const std::string& v);

}  // namespace zorv::system::internal
