// The kernel command line the netboot flow is configured by.
#include "foundation/system_facts/kernel.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({ (void)zorv::parse_kernel_params(input); })
