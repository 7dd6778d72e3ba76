// A TFTP client (RFC 1350, octet mode) for fetching pre-scripts. Blocks the
// calling thread; safe to call from any thread.
#pragma once

#include <string>

namespace zorv::bootapp {

// Fetches `remote_file` from `host`:`port` into the file `local_path`
// (created or truncated). Waits at most `timeout_seconds` for each answer of
// the server, asking again every few seconds meanwhile. Throws RuntimeError
// for a server error ("TFTP error <code>: <text>"), a time-out ("TFTP
// transfer timed out after <n> seconds") and OSError for socket or file
// failures.
void tftp_fetch(const std::string& host, int port, const std::string& remote_file,
                const std::string& local_path, int timeout_seconds = 30);

}  // namespace zorv::bootapp
