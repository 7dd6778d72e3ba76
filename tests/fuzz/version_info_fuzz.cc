// Version resources (VS_VERSIONINFO blocks) of executable files, as the
// Windows variant reads their string tables.
#include "fuzz_support.h"
#include "system/win/version_info.h"

ZORV_FUZZ_TARGET({ (void)zorv::system::win::version_strings(input); })
