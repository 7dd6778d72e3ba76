// X display sessions found through the environments of running processes,
// and commands run inside one.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/system_facts/platform.h"
#include "foundation/text/ascii.h"
#include "system/internal/paths.h"
#include "system/internal/text.h"
#include "system/mac/mac.h"
#include "system/network/network.h"
#include "system/power/power.h"
#include "system/process/execute.h"
#include "system/system_paths.h"

namespace zorv::system {

namespace {

logging::Logger& logger() { return logging::get_logger("zorv.general"); }

const std::string* env_get(const Environment& env, const char* key) {
  auto it = env.find(key);
  return it == env.end() ? nullptr : &it->second;
}

std::string user_name(uid_t uid) {
  passwd pw, *result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result) return pw.pw_name;
  return std::to_string(uid);
}

int64_t display_number(const std::string& display) {
  std::string digits;
  for (char c : display)
    if (ascii_isdigit(c)) digits += c;
  return digits.empty() ? 0 : std::stoll(digits.substr(0, 18));
}

}  // namespace

bool session_variable_allowed(const std::string& name) {
  static const char* allowed[] = {"DISPLAY",         "XAUTHORITY",      "DBUS_SESSION_BUS_ADDRESS",
                                  "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "LANG"};
  for (const char* a : allowed)
    if (name == a) return true;
  return internal::starts_with(name, "LC_");
}

std::vector<SessionProcess> session_processes() {
  std::vector<SessionProcess> out;
  std::string proc = system_path(SystemPath::kProcRoot);
  std::vector<std::string> names;
  try {
    names = internal::list_directory(proc);
  } catch (const OSError&) {
    return out;
  }
  std::vector<std::pair<long, std::string>> pids;
  for (const auto& n : names)
    if (is_ascii_digits(n)) pids.emplace_back(std::stol(n), n);
  std::sort(pids.begin(), pids.end());
  for (const auto& [pid, name] : pids) {
    std::string dir = proc + "/" + name;
    std::ifstream in(dir + "/environ", std::ios::binary);
    if (!in) {
      logger().debug("Cannot read environment of process {}: {}", pid, std::strerror(errno));
      continue;
    }
    SessionProcess p;
    p.pid = static_cast<pid_t>(pid);
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) p.uid = st.st_uid;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
      size_t eq = entry.find('=');
      if (eq != std::string::npos) p.env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> getActiveSessionIds() {
  if (is_macos()) return mac::getActiveSessionIds();
  std::vector<std::string> user, login;
  for (const auto& p : session_processes()) {
    const std::string* display = env_get(p.env, "DISPLAY");
    if (!display || !env_get(p.env, "USER") || *display == ":1024") continue;
    const std::string* cls = env_get(p.env, "XDG_SESSION_CLASS");
    auto& list = cls && *cls == "greeter" ? login : user;
    if (std::find(list.begin(), list.end(), *display) == list.end()) list.push_back(*display);
  }
  std::vector<std::string> ids = user.empty() ? login : user;
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return display_number(a) < display_number(b);
  });
  return ids;
}

Value getActiveSessionId() {
  auto ids = getActiveSessionIds();
  return ids.empty() ? Value() : Value(ids.front());
}

Value getSessionInformation(const Value& sessionId) {
  Value info =
      Value::map({{"SessionId", sessionId}, {"DomainName", Value()}, {"UserName", Value()}});
  std::string id = sessionId.is_string() ? sessionId.as_string() : sessionId.str();
  for (const auto& p : session_processes()) {
    const std::string* display = env_get(p.env, "DISPLAY");
    const std::string* user = env_get(p.env, "USER");
    if (!display || *display != id || !user) continue;
    if (const std::string* host = env_get(p.env, "HOST")) info["DomainName"] = Value(*host);
    info["UserName"] = Value(*user);
    break;
  }
  if (!info["DomainName"].truthy()) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    info["DomainName"] = Value(internal::upper(name));
  }
  return info;
}

Value getActiveSessionInformation() {
  std::vector<Value> out;
  for (const auto& id : getActiveSessionIds()) out.push_back(getSessionInformation(Value(id)));
  return Value(std::move(out));
}

Environment grant_session_access(const std::string& username, const std::string& session_id) {
  const SessionProcess* candidate = nullptr;
  auto processes = session_processes();
  for (const auto& p : processes) {
    const std::string* display = env_get(p.env, "DISPLAY");
    if (!display || *display != session_id || !env_get(p.env, "XAUTHORITY")) continue;
    candidate = &p;
    const std::string* cls = env_get(p.env, "XDG_SESSION_CLASS");
    logger().debug("Found process of user {} with XDG_SESSION_CLASS {}", user_name(p.uid),
                   cls ? *cls : "None");
    if (!cls || *cls != "greeter") break;
  }
  if (!candidate) throw ValueError(fmt::format("Session {} not found", session_id));
  // Only the display variables of the (unprivileged) session process; the
  // rest comes from our own cleaned environment.
  Environment env = child_environment();
  for (const auto& [k, v] : candidate->env)
    if (session_variable_allowed(k)) env[k] = v;
  std::string owner = user_name(candidate->uid);
  std::vector<std::string> argv = {"sudo", "-u", owner, "xhost", "+si:localuser:" + username};
  logger().info("Running command {}", command_display(argv));
  SpawnOptions options;
  options.argv = argv;
  options.env = env;
  options.stderr_mode = OutputMode::kMerge;
  Completed done = run(options);
  logger().debug("xhost output: {}", decode_text(done.out, "utf-8"));
  return env;
}

SessionCommandResult runCommandInSession(const Value& command, const Value& sessionId,
                                         bool waitForProcessEnding, const Value& timeoutSeconds,
                                         bool shell) {
  std::vector<std::string> argv;
  std::string display;
  if (command.is_list()) {
    for (const auto& a : command.as_list()) argv.push_back(a.is_string() ? a.as_string() : a.str());
    display = command_display(argv);
  } else {
    display = command.is_string() ? command.as_string() : command.str();
    argv = shell ? std::vector<std::string>{"/bin/sh", "-c", display} : internal::split_ws(display);
  }
  int64_t timeout = forceInt(timeoutSeconds);
  logger().notice("Executing: '{}'", display);
  Environment env = child_environment();
  if (!sessionId.is_null()) {
    std::string me = user_name(::geteuid());
    std::string id = sessionId.is_string() ? sessionId.as_string() : sessionId.str();
    try {
      env = grant_session_access(me, id);
    } catch (const std::exception& e) {
      logger().error("Failed to grant access to session {} to user {}: {}", id, me, e.what());
    }
  }
  SpawnOptions options;
  options.argv = argv;
  options.env = env;
  options.stdin_mode = StdinMode::kKeepOpen;
  options.stderr_mode = OutputMode::kMerge;
  auto child = std::make_shared<Child>(spawn(options));
  int out = child->stdout_fd();
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
  logger().info("Process started, pid: {}", child->pid());
  if (!waitForProcessEnding) return {child, child->pid()};

  logger().info("Waiting for process ending: {} (timeout: {} seconds)", child->pid(), timeout);
  std::string output;
  auto drain = [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(out, buffer, sizeof buffer)) > 0) output.append(buffer, n);
  };
  // Waiting is counted in whole tenths of a second; adding 0.1 repeatedly
  // would drift (ten steps make 0.9999999999999999).
  int64_t tenths = 0;
  while (!child->poll()) {
    if (timeout > 0 && tenths >= timeout * 10) {
      _terminateProcess(*child);
      child->wait();
      throw RuntimeError(fmt::format("Timed out after {} seconds while waiting for process {}",
                                     py_repr_float(static_cast<double>(tenths) / 10.0),
                                     child->pid()));
    }
    ++tenths;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drain();
  }
  drain();
  int code = child->wait();
  std::string text = decode_text(output, "utf-8");
  if (code == 0) {
    logger().info("Process output:\n{}", text);
    logger().notice("Process {} ended with exit code {}", child->pid(), code);
  } else {
    logger().warning("Process output:\n{}", text);
    logger().warning("Process {} ended with exit code {}", child->pid(), code);
  }
  return {};
}

}  // namespace zorv::system
