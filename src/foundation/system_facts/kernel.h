// The kernel command line, the machine's system UUID and the system clock.
// Every call reads the system afresh; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv {

// Key/value pairs of a kernel command line in command-line order: keys
// lower-cased, a word without "=" maps to "", a later word replaces the value
// of an earlier key in place. No quoting is honoured.
Map parse_kernel_params(std::string_view cmdline);

// parse_kernel_params of "/proc/cmdline". Throws OSError when it cannot be read
// and ValueError when it is not UTF-8.
Map get_kernel_params();

// On macOS (platform_name() "darwin") these two are macos::'s.
// The system UUID in lower case: the DMI file, else `dmidecode -s system-uuid`
// (10 s). Throws OSError / RuntimeError as the file or the tool fails, and
// RuntimeError("Failed to get system uuid from dmidecode") for empty output.
std::string get_system_uuid();

// Sets the clock through `date --utc --set "<utc_datetime>"`. Throws
// RuntimeError("Failed to set system time as uid ...") when `date` fails.
void set_system_datetime(const DateTime& utc_datetime);

namespace macos {
// `date -f "%Y-%m-%d %H:%M:%S %Z" -u "<time> UTC"`; RuntimeError("Failed to
// set system time as uid ...") when it fails.
void set_system_datetime(const DateTime& utc_datetime);
// The IOPlatformUUID of `ioreg -d 2 -c IOPlatformExpertDevice` in lower
// case; RuntimeError "Failed to find IOPlatformUUID in ioreg output: {out}".
std::string get_system_uuid();
// The first IOPlatformUUID of ioreg's output, as printed; empty when none.
std::string find_platform_uuid(std::string_view ioreg_output);
}  // namespace macos

}  // namespace zorv
