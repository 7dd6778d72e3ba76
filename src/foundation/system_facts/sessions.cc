#include "foundation/system_facts/sessions.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/internal/proc_table.h"
#include "foundation/logging/logger.h"
#include "foundation/process/child_process.h"
#include "foundation/system_facts/subprocess_environment.h"
#include "foundation/system_paths.h"
#include "foundation/text/text_file.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// utmpx and the group database iterate through process-wide cursors.
Mutex& database_mutex() {
  static auto* m = new Mutex();
  return *m;
}

struct UtmpEntry {
  std::string user;
  std::string line;
  long pid = 0;
  double started = 0;
};

std::vector<UtmpEntry> read_utmp() {
  std::vector<UtmpEntry> entries;
  std::string path = system_path(SystemPath::kUtmp);
  MutexLock lock(database_mutex());
  if (::utmpxname(path.c_str()) != 0) OSError::raise(errno, path);
  ::setutxent();
  while (auto* u = ::getutxent()) {
    if (u->ut_type != USER_PROCESS) continue;
    UtmpEntry e;
    e.user.assign(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
    e.line.assign(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
    e.pid = u->ut_pid;
    e.started = static_cast<double>(u->ut_tv.tv_sec) + u->ut_tv.tv_usec / 1e6;
    entries.push_back(std::move(e));
  }
  ::endutxent();
  return entries;
}

}  // namespace

EnvironmentMap read_process_environment(long pid) {
  std::string data =
      internal::read_file(fmt::format("{}/{}/environ", system_path(SystemPath::kProcRoot), pid));
  EnvironmentMap env;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    std::string_view entry(data.data() + start, end - start);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    start = end + 1;
  }
  return env;
}

std::vector<Session> get_user_sessions(const std::optional<std::string>& username,
                                       const std::optional<std::string>& session_type) {
  std::vector<Session> sessions;
  for (const auto& entry : read_utmp()) {
    if (username && entry.user != *username) continue;
    std::string terminal = entry.line;
    std::optional<std::string> type;
    if (terminal.starts_with(":")) {
      type = "x11";
    } else if (terminal.starts_with("tty")) {
      type = "tty";
      auto env = read_process_environment(entry.pid);
      if (auto it = env.find("DISPLAY"); it != env.end() && !it->second.empty()) {
        type = "x11";
        terminal = it->second;
      }
    } else if (terminal.starts_with("pts")) {
      type = "pts";
    }
    if (session_type && type != *session_type) continue;
    Session s;
    s.id = terminal;
    s.type = type;
    s.username = entry.user;
    if (!terminal.empty()) s.terminal = terminal;
    s.login_pid = entry.pid;
    s.started = entry.started;
    sessions.push_back(std::move(s));
  }
  return sessions;
}

UserCredentials lookup_user_credentials(const std::string& username) {
  UserCredentials user;
  MutexLock lock(database_mutex());
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int rc = ::getpwnam_r(username.c_str(), &pw, buffer.data(), buffer.size(), &found);
  if (rc != 0 || found == nullptr) {
    throw KeyError(fmt::format("getpwnam(): name not found: '{}'", username));
  }
  user.username = username;
  user.uid = pw.pw_uid;
  user.gid = pw.pw_gid;
  user.home = pw.pw_dir ? pw.pw_dir : "";
  user.groups.push_back(pw.pw_gid);
  ::setgrent();
  while (auto* g = ::getgrent()) {
    for (char** member = g->gr_mem; member && *member; ++member) {
      if (username == *member) {
        if (std::find(user.groups.begin(), user.groups.end(), g->gr_gid) == user.groups.end()) {
          user.groups.push_back(g->gr_gid);
        }
        break;
      }
    }
  }
  ::endgrent();
  return user;
}

void drop_privileges(const std::string& username) {
  log().debug("Switching to user {}", username);
  UserCredentials user = lookup_user_credentials(username);
  log().trace("Set uid={}, gid={}, groups=[{}]", user.uid, user.gid, fmt::join(user.groups, ", "));
  if (::setgid(user.gid) != 0) OSError::raise(errno);
  if (::setgroups(user.groups.size(), user.groups.data()) != 0) OSError::raise(errno);
  if (::setuid(user.uid) != 0) OSError::raise(errno);
  set_environment_variable("HOME", user.home);
}

SessionLaunch plan_process_in_session(const std::string& session_id, bool impersonate) {
  std::optional<Session> session;
  for (auto& s : get_user_sessions()) {
    if (s.id == session_id) {
      session = std::move(s);
      break;
    }
  }
  if (!session) throw ValueError(fmt::format("Session {} not found", session_id));

  // The login process first, then its descendants in process-table order.
  auto children = internal::children_by_parent(
      internal::read_process_table(system_path(SystemPath::kProcRoot)));
  std::vector<long> candidates{session->login_pid};
  for (size_t i = 0; i < candidates.size() && candidates.size() < 100000; ++i) {
    for (long child : children[candidates[i]]) candidates.push_back(child);
  }
  EnvironmentMap environment;
  for (long pid : candidates) {
    EnvironmentMap env;
    try {
      env = read_process_environment(pid);
    } catch (const std::exception&) {
      continue;
    }
    environment = std::move(env);
    if (!environment.empty() && (environment.contains("DISPLAY") || session->type != "x11")) break;
  }

  SessionLaunch launch;
  struct passwd pw {};
  struct passwd* self = nullptr;
  std::vector<char> buffer(16384);
  ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &self);
  std::string own_name = self ? self->pw_name : "";
  if (impersonate && session->username != own_name) {
    launch.user = lookup_user_credentials(session->username);
  }
  bool runs_as_root = launch.user ? launch.user->uid == 0 : ::geteuid() == 0;
  launch.environment =
      runs_as_root ? without_loader_variables(std::move(environment)) : std::move(environment);
  return launch;
}

SessionProcess run_process_in_session(const std::vector<std::string>& command,
                                      const std::string& session_id, bool shell, bool impersonate) {
  if (command.empty()) throw ValueError("empty command");
  SessionLaunch launch = plan_process_in_session(session_id, impersonate);
  std::vector<std::string> argv = command;
  // As the scripting language's process start does: the first element is the
  // shell text, the rest become its positional parameters.
  if (shell) argv.insert(argv.begin(), {"/bin/sh", "-c"});
  auto program = find_program(argv[0], launch.environment);
  if (!program) program = find_program(argv[0], get_subprocess_environment());
  if (!program) throw OSError(ENOENT, "No such file or directory", argv[0]);

  // Everything is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  EnvironmentBlock block(launch.environment);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) OSError::raise(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) OSError::raise(errno);
  if (::pipe2(err, O_CLOEXEC) != 0) OSError::raise(errno);
  const UserCredentials* user = launch.user ? &*launch.user : nullptr;
  pid_t pid = ::fork();
  if (pid < 0) OSError::raise(errno);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (user != nullptr) {
      // A failed switch ends the child: it must never run the command as root.
      if (::setgid(user->gid) != 0 || ::setgroups(user->groups.size(), user->groups.data()) != 0 ||
          ::setuid(user->uid) != 0) {
        ::_exit(127);
      }
    }
    ::execve(program->c_str(), args.data(), block.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

}  // namespace zorv
