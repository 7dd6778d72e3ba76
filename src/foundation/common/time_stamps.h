// Time stamps in the text forms the model and the protocol use, and a secure
// random source for host keys and other secrets. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::common {

// `timestamp`: local time of `secs` (seconds since the epoch; 0 means now) as
// "%Y-%m-%d %H:%M:%S", or "%Y-%m-%d" with `date_only`.
std::string timestamp(double secs = 0, bool date_only = false);

// `utc_timestamp`: the current UTC time in the same two forms.
std::string utc_timestamp(bool date_only = false);

// `unix_timestamp`: current UTC time in seconds since the epoch with fraction,
// plus `add_seconds`; times 1000 with `millis`.
double unix_timestamp(bool millis = false, double add_seconds = 0);

// `count` bytes from the operating system's secure random source. Throws
// RuntimeError when the source fails.
std::string secure_random_bytes(size_t count);

// `generate_zorv_host_key`: 16 secure random bytes as 32 lower-case
// hexadecimal digits.
std::string generate_zorv_host_key();

// Lower-case hexadecimal text of `data`.
std::string to_hex(std::string_view data);

}  // namespace zorv::common
