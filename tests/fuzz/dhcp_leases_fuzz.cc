// dhclient's lease file.
#include "fuzz_support.h"
#include "system/network/network.h"

ZORV_FUZZ_TARGET({ (void)zorv::system::parse_dhcp_leases(zorv::fuzz::lines_of(input), "eth0"); })
