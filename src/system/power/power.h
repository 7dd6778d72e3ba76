// Power, daemon mode, desktop sessions and the clock on Linux: reboot and
// power-off after a delay (hooked), detaching the program, the X display
// sessions of the machine and running a command in one, and setting the
// clock. Safe from any thread (daemonize excepted: call it before threads
// that matter exist).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "system/process/process.h"

namespace zorv::system {

// Starts "sleep N; shutdown -r now" (or the shutdown at once for N <= 0)
// detached and returns; hooked as "reboot". `wait` is coerced after the
// pre_ hooks.
void reboot(const Value& wait = Value(10));
// The same with "-h now", hooked as "halt". `shutdown` is another name.
void halt(const Value& wait = Value(10));
inline void shutdown(const Value& wait = Value(10)) { halt(wait); }

// Double fork, new session, cwd "/", stdio on /dev/null. Returns only in the
// detached grandchild. Throws RuntimeError "First fork failed: {err}" /
// "Second fork failed: {err}".
void daemonize();

// A process found under /proc with its environment.
struct SessionProcess {
  pid_t pid = -1;
  uid_t uid = 0;
  Environment env;
};
// Every process whose environment can be read.
std::vector<SessionProcess> session_processes();

// X display sessions (":0", ...): user sessions, else greeter sessions,
// sorted by the digits of the display name.
std::vector<std::string> getActiveSessionIds();
Value getActiveSessionId();
inline Value getActiveConsoleSessionId() { return getActiveSessionId(); }
// {"SessionId", "DomainName", "UserName"}.
Value getSessionInformation(const Value& sessionId);
Value getActiveSessionInformation();
// Lets `username` open windows on the session's display; returns the
// environment for such a program: the program's own cleaned environment
// with only the session's display variables laid over it. Throws
// ValueError "Session {id} not found".
Environment grant_session_access(const std::string& username, const std::string& session_id);
// Only these variables of a desktop user's process reach commands we run as
// root: the display and its access, nothing that steers loaders or shells.
bool session_variable_allowed(const std::string& name);

struct SessionCommandResult {
  std::shared_ptr<Child> process;  // without waiting only
  std::optional<pid_t> pid;        // without waiting only
};
// Runs `command` (text through /bin/sh when `shell`, else an argument list)
// with the session's environment; waits (time-out in whole tenths of a
// second) unless told not to. A non-zero exit code is only logged.
SessionCommandResult runCommandInSession(const Value& command, const Value& sessionId = Value(),
                                         bool waitForProcessEnding = true,
                                         const Value& timeoutSeconds = Value(0), bool shell = true);

// "2014-07-15 13:20:24.085661" -> date --set=2014-7-15 13:20:24.085661.
// Throws ValueError only for an empty text; other failures are logged.
void setLocalSystemTime(const std::string& timestring);

}  // namespace zorv::system
