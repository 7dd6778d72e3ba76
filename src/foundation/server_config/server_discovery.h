// What a configuration or depot server knows about itself from the files
// beside the main configuration: the daemon user, the role, host id, host key
// and service URL, the backend files (read as data, never run) and the
// daemon's own settings. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/value.h"

namespace zorv {

// The user the configuration service daemon runs as (computed once).
std::string get_zorvconfd_user();
// Forgets the remembered daemon user and settings (tests).
void reset_server_discovery_cache();

// The literal map assigned to `config` in a backend file; an empty map when
// the file does not exist. Throws ValueError when there is no such
// assignment or the literal is malformed.
Map read_backend_config_file(const std::string& path);
// Parses a literal (texts, numbers, True/False/None, lists, tuples, maps).
Value parse_python_literal(std::string_view text);
// One literal at the start of `text`; `*used` is where it ends.
Value parse_python_literal_prefix(std::string_view text, size_t* used);

// "depotserver" or "configserver".
std::string get_role();
std::string get_host_id(const std::string& server_role);
std::string get_host_key(const std::string& server_role);
std::string get_service_url(const std::string& server_role);

// Settings of `zorvconfd get-config` (JSON), filtered by `template_map`'s
// keys. With `ignore_error`, a failure is logged and what was built returned.
Map get_zorvconfd_config(const std::optional<Map>& template_map = std::nullopt,
                         bool ignore_error = true);

}  // namespace zorv
