// Login sessions of the machine (from utmp), starting a process inside one,
// and dropping root privileges. Safe from any thread except drop_privileges,
// which changes the whole process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/process/environment.h"

namespace zorv {

struct Session {
  std::string id;
  std::optional<std::string> type;  // "x11", "tty", "pts" or none
  std::string username;
  std::optional<std::string> terminal;
  long login_pid = 0;
  double started = 0;
  bool operator==(const Session&) const = default;
};

// Sessions in utmp order, optionally of one user and/or one type. Throws
// OSError when a tty session's login process environment cannot be read.
std::vector<Session> get_user_sessions(
    const std::optional<std::string>& username = std::nullopt,
    const std::optional<std::string>& session_type = std::nullopt);

// The environment of process `pid` ("/proc/<pid>/environ"). Throws OSError.
EnvironmentMap read_process_environment(long pid);

// Who a child switches to before its program starts.
struct UserCredentials {
  std::string username;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // primary group first, then the member groups, each once
  std::string home;
};
// Looks `username` up. Throws KeyError("getpwnam(): name not found: '<name>'").
UserCredentials lookup_user_credentials(const std::string& username);

// What run_process_in_session starts: the session's borrowed environment
// (without loader variables when the child runs as root) and, when the child
// drops to the session's user, that user. Throws ValueError("Session <id> not
// found").
struct SessionLaunch {
  EnvironmentMap environment;
  std::optional<UserCredentials> user;
};
SessionLaunch plan_process_in_session(const std::string& session_id, bool impersonate);

// A started child with pipes on its standard streams (owned by the caller).
struct SessionProcess {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};
// Starts `command` (an argument list; with `shell`, its first element is run
// by /bin/sh -c and the others become $0, $1, ...) in the session `session_id`.
SessionProcess run_process_in_session(const std::vector<std::string>& command,
                                      const std::string& session_id, bool shell = false,
                                      bool impersonate = false);

// Switches the whole process to `username` (groups, gid, uid, then HOME).
void drop_privileges(const std::string& username);

}  // namespace zorv
