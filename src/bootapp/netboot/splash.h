// The boot splash (plymouth, on terminal 1) and the virtual terminals: which
// of the splash and the text UI (terminal 2) is visible, and status texts on
// the splash. Used by the flow on the main thread and by setup scripts.
#pragma once

#include <optional>
#include <string>

#include "foundation/value.h"

namespace zorv::bootapp {

// Status text on the splash; with a progress value (a number) the splash's
// progress is set to it, rounded, and the text gets "<n> % - " in front.
// `plymouth` failing to start is logged and swallowed; its exit status is
// ignored.
void show_message(const std::string& message, const Value& progress = Value());
// show_message of the message, or of "Something went wrong, please check the
// log." without one; never with a progress value.
void show_error(const std::optional<std::string>& message = std::nullopt);

// The active virtual terminal ("tty1"), from sysfs. Throws OSError when it
// cannot be read.
std::string get_active_tty();
// "splash" when the active terminal is "tty1", else "tui".
std::string get_active_ui();
// Switches to "splash" (chvt 1, plymouth show-splash) or "tui" (plymouth
// hide-splash, chvt 2) unless it is already visible. A failing command
// throws the runtime error of `execute`.
void set_active_ui(const std::string& kind);

}  // namespace zorv::bootapp
