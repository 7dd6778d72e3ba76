// Refusing to run a second instance of a program, by a walk of /proc.
#pragma once

#include <optional>
#include <string>

namespace zorv {

// Throws RuntimeError("Another '<name>' process is running (pids: <other> /
// <ours>).") when another process of that name runs outside the caller's own
// ancestry and descendants and outside containers; scan failures count as no
// other instance. `process_name` defaults to the own process name.
void ensure_not_already_running(const std::optional<std::string>& process_name = std::nullopt);

}  // namespace zorv
