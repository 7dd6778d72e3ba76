#include "system/windows/accounts_win.h"

#include <lm.h>
#include <sddl.h>
#include <userenv.h>

#include <thread>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"
#include "system/win/accounts.h"
#include "system/win/log.h"
#include "system/win/output.h"
#include "system/windows/execute.h"
#include "system/windows/host_facts_win.h"
#include "system/windows/sessions_win.h"

namespace zorv::system::win {

using win32::Handle;
using win32::throw_last_error;
using win32::throw_win_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

std::wstring server_of(const AccountName& name) { return to_wide("\\\\" + name.domain); }

// Waits every 0.1 s for the process; with a time-out above 0 ends it once
// the counted waits reach it. Logs the exit code and closes both handles.
void wait_for_process(PROCESS_INFORMATION& pi, long timeoutSeconds) {
  Handle process(pi.hProcess), thread(pi.hThread);
  log(LogLevel::kInfo, "Waiting for process ending: {} (timeout: {} seconds)", pi.dwProcessId,
      timeoutSeconds);
  double waited = 0;
  while (WaitForSingleObject(process.get(), 100) == WAIT_TIMEOUT) {
    if (timeoutSeconds > 0) {
      waited += 0.1;
      if (waited >= static_cast<double>(timeoutSeconds)) {
        terminateProcess(nullptr, pi.dwProcessId);
        throw RuntimeError("Timed out after " + py_float(waited) +
                           " seconds while waiting for process " + std::to_string(pi.dwProcessId));
      }
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  log(code == 0 ? LogLevel::kNotice : LogLevel::kWarning, "Process {} ended with exit code {}",
      pi.dwProcessId, code);
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) throw_last_error("ConvertSidToStringSid");
  std::string out = to_utf8(text);
  LocalFree(text);
  return out;
}

}  // namespace

HANDLE getUserToken(std::optional<long> sessionId, const std::string& duplicateFrom) {
  if (!sessionId || *sessionId < 0) sessionId = getActiveSessionId();
  long session = sessionId.value_or(-1);
  unsigned long pid = sessionId ? getPid(duplicateFrom, session) : 0;
  if (pid == 0) {
    throw RuntimeError("Failed to get user token, pid of '" + duplicateFrom +
                       "' not found in session '" +
                       (sessionId ? std::to_string(*sessionId) : "None") + "'");
  }
  Handle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, pid));
  if (!process) throw_last_error("OpenProcess");
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(),
                        TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY | TOKEN_DUPLICATE |
                            TOKEN_ASSIGN_PRIMARY | TOKEN_READ | TOKEN_WRITE,
                        &token)) {
    throw_last_error("OpenProcessToken");
  }
  Handle owned(token);
  HANDLE copy = nullptr;
  if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary,
                        &copy)) {
    throw_last_error("DuplicateTokenEx");
  }
  Handle result(copy);
  DWORD session_value = static_cast<DWORD>(session);
  if (!SetTokenInformation(copy, TokenSessionId, &session_value, sizeof session_value)) {
    throw_last_error("SetTokenInformation");
  }
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &luid))
    throw_last_error("LookupPrivilegeValue");
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!AdjustTokenPrivileges(copy, FALSE, &tp, 0, nullptr, nullptr)) {
    throw_last_error("AdjustTokenPrivileges");
  }
  return result.release();
}

SessionCommand runCommandInSession(const std::string& command, std::optional<long> sessionId,
                                   const std::string& desktop, const std::string& duplicateFrom,
                                   bool waitForProcessEnding, long timeoutSeconds, bool noWindow) {
  DesktopName target = desktop_name(desktop);
  log(LogLevel::kDebug, "Session id given: {}", sessionId ? std::to_string(*sessionId) : "None");
  if (!sessionId || *sessionId < 0) {
    log(LogLevel::kDebug, "No session id given, running in active session");
    sessionId = getActiveSessionId();
  }
  if (!target.is_builtin()) {
    log(LogLevel::kInfo, "Creating new desktop '{}'", target.desktop);
    try {
      HDESK created = createDesktop(target.desktop);
      if (created) CloseDesktop(created);
    } catch (const std::exception& e) {
      log(LogLevel::kWarning, "{}", e.what());
    }
  }
  Handle token(getUserToken(sessionId, duplicateFrom));
  DWORD flags = NORMAL_PRIORITY_CLASS | (noWindow ? CREATE_NO_WINDOW : 0);
  std::wstring desk = to_wide(target.full());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.lpDesktop = desk.data();
  std::string session_text = sessionId ? std::to_string(*sessionId) : "None";
  log(LogLevel::kNotice, "Executing: '{}' in session '{}' on desktop '{}'", command, session_text,
      target.full());
  std::wstring line = to_wide(command);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(token.get(), nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                            nullptr, nullptr, &si, &pi)) {
    throw_last_error("CreateProcessAsUser");
  }
  log(LogLevel::kInfo, "Process startet, pid: {}", pi.dwProcessId);
  if (!waitForProcessEnding) return {pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
  wait_for_process(pi, timeoutSeconds);
  return {};
}

void createUser(const std::string& username, const std::string& password,
                const std::vector<std::string>& groups) {
  add_secret(password);
  AccountName name = split_account_name(username, getHostname());
  check_local_domain(name, getHostname());
  std::wstring user = to_wide(name.user), pass = to_wide(password), server = server_of(name);
  std::wstring empty;
  USER_INFO_1 info{};
  info.usri1_name = user.data();
  info.usri1_password = pass.data();
  info.usri1_priv = USER_PRIV_USER;
  info.usri1_home_dir = nullptr;
  info.usri1_comment = empty.data();
  info.usri1_flags = UF_NORMAL_ACCOUNT | UF_SCRIPT;
  info.usri1_script_path = nullptr;
  DWORD bad = 0;
  NET_API_STATUS rc = NetUserAdd(server.c_str(), 1, reinterpret_cast<BYTE*>(&info), &bad);
  SecureZeroMemory(pass.data(), pass.size() * sizeof(wchar_t));
  if (rc != NERR_Success) throw_win_error("NetUserAdd", rc);
  for (const auto& group : groups) {
    log(LogLevel::kInfo, "Adding user '{}' to group '{}'", name.user, group);
    std::wstring member = to_wide(name.domain + "\\" + name.user);
    LOCALGROUP_MEMBERS_INFO_3 m{member.data()};
    rc = NetLocalGroupAddMembers(server.c_str(), to_wide(group).c_str(), 3,
                                 reinterpret_cast<BYTE*>(&m), 1);
    if (rc != NERR_Success) throw_win_error("NetLocalGroupAddMembers", rc);
  }
}

void deleteUser(const std::string& username, bool deleteProfile) {
  AccountName name = split_account_name(username, getHostname());
  check_local_domain(name, getHostname());
  if (deleteProfile) {
    try {
      std::string sid = getUserSid(username);
      if (!DeleteProfileW(to_wide(sid).c_str(), nullptr, nullptr)) {
        log(LogLevel::kInfo, "Failed to delete user profile '{}' (sid {}): {}", username, sid,
            win32::error_text(GetLastError()));
      }
    } catch (const std::exception&) {
      // A user without a SID has no profile to delete.
    }
  }
  NET_API_STATUS rc = NetUserDel(server_of(name).c_str(), to_wide(name.user).c_str());
  if (rc == NERR_Success) return;
  log(LogLevel::kInfo, "Failed to delete user '{}': {}", username, win32::error_text(rc));
  // Only a user that is not there counts as deleted.
  if (rc != NERR_UserNotFound) throw_win_error("NetUserDel", rc);
}

bool existsUser(const std::string& username) {
  AccountName name = split_account_name(username, getHostname());
  check_local_domain(name, getHostname());
  const std::string wanted = ascii_lower(name.user);
  DWORD resume = 0;
  NET_API_STATUS rc;
  do {
    USER_INFO_0* users = nullptr;
    DWORD read = 0, total = 0;
    rc = NetUserEnum(server_of(name).c_str(), 0, 0, reinterpret_cast<BYTE**>(&users),
                     MAX_PREFERRED_LENGTH, &read, &total, &resume);
    if (rc != NERR_Success && rc != ERROR_MORE_DATA) throw_win_error("NetUserEnum", rc);
    bool found = false;
    for (DWORD i = 0; i < read && !found; ++i) {
      found = ascii_lower(to_utf8(users[i].usri0_name)) == wanted;
    }
    if (users) NetApiBufferFree(users);
    if (found) return true;
  } while (rc == ERROR_MORE_DATA);
  return false;
}

std::string getUserSid(const std::string& username) {
  AccountName name = split_account_name(username, getHostname());
  std::wstring account = to_wide(name.domain + "\\" + name.user);
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) throw_last_error("LookupAccountName");
  std::vector<char> sid(sid_size);
  std::wstring domain(domain_size, L'\0');
  if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use)) {
    throw_last_error("LookupAccountName");
  }
  return sid_text(sid.data());
}

std::optional<std::string> getUserSidFromHandle(HANDLE userHandle) {
  DWORD size = 0;
  GetTokenInformation(userHandle, TokenGroups, nullptr, 0, &size);
  if (size == 0) throw_last_error("GetTokenInformation");
  std::vector<char> buffer(size);
  if (!GetTokenInformation(userHandle, TokenGroups, buffer.data(), size, &size)) {
    throw_last_error("GetTokenInformation");
  }
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID) {
      return sid_text(groups->Groups[i].Sid);
    }
  }
  return std::nullopt;
}

std::string getAdminGroupName() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &sid)) {
    throw_last_error("AllocateAndInitializeSid");
  }
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  BOOL ok = LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
  DWORD error = GetLastError();
  FreeSid(sid);
  if (!ok) throw_win_error("LookupAccountSid", error);
  std::string group = to_utf8(name);
  log(LogLevel::kInfo, "Admin group name is '{}'", group);
  return group;
}

}  // namespace zorv::system::win

namespace zorv::system::win {

namespace {
constexpr DWORD kDesktopAccess = READ_CONTROL | WRITE_DAC | DESKTOP_CREATEMENU |
                                 DESKTOP_CREATEWINDOW | DESKTOP_ENUMERATE | DESKTOP_HOOKCONTROL |
                                 DESKTOP_JOURNALPLAYBACK | DESKTOP_JOURNALRECORD |
                                 DESKTOP_READOBJECTS | DESKTOP_SWITCHDESKTOP | DESKTOP_WRITEOBJECTS;
}  // namespace

Impersonate::Impersonate(const std::string& username, const std::string& password, HANDLE userToken,
                         const std::string& desktop)
    : password_(password), token_(userToken) {
  if (username.empty() && !userToken) throw ValueError("Neither username nor user token given");
  // The password is a secret like any other (createUser registers its own).
  add_secret(password_);
  AccountName name = split_account_name(username, getHostname());
  domain_ = name.domain;
  username_ = name.user;
  DesktopName d = desktop_name(desktop);
  winsta_ = d.winsta;
  desktop_ = d.desktop;
}

Impersonate::~Impersonate() { end(); }

void Impersonate::grant(HWINSTA winsta, HDESK desktop) {
  auto sid_text = getUserSidFromHandle(token_);
  if (!sid_text) {
    log(LogLevel::kWarning, "Failed to determine sid of user '{}'", username_);
    return;
  }
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(to_wide(*sid_text).c_str(), &sid)) {
    throw_last_error("ConvertStringSidToSid");
  }
  try {
    addUserToWindowStation(winsta, sid);
    addUserToDesktop(desktop, sid);
  } catch (...) {
    LocalFree(sid);
    throw;
  }
  LocalFree(sid);
}

void Impersonate::start(const std::string& logonType, bool newDesktop, bool createEnvironment) {
  try {
    DWORD type;
    if (logonType == "INTERACTIVE") {
      type = LOGON32_LOGON_INTERACTIVE;
    } else if (logonType == "NEW_CREDENTIALS") {
      type = LOGON32_LOGON_NEW_CREDENTIALS;
    } else {
      throw ValueError("Invalid logon type '" + logonType + "'");
    }
    logon_type_ = logonType;
    if (!token_) {
      log(LogLevel::kDebug, "Logon user: '{}\\{}'", domain_, username_);
      std::wstring password = to_wide(password_);
      BOOL ok = LogonUserW(to_wide(username_).c_str(), to_wide(domain_).c_str(), password.c_str(),
                           type, LOGON32_PROVIDER_DEFAULT, &token_);
      SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
      if (!ok) throw_last_error("LogonUser");
    }
    if (newDesktop) {
      saved_winsta_ = GetProcessWindowStation();
      saved_desktop_ = GetThreadDesktop(GetCurrentThreadId());
      new_winsta_ = OpenWindowStationW(to_wide(winsta_).c_str(), FALSE, READ_CONTROL | WRITE_DAC);
      if (!new_winsta_) throw_last_error("OpenWindowStation");
      if (!SetProcessWindowStation(new_winsta_)) throw_last_error("SetProcessWindowStation");
      if (desktop_ != "default" && desktop_ != "winlogon") {
        log(LogLevel::kInfo, "Creating new desktop '{}'", desktop_);
        try {
          new_desktop_ = createDesktop(desktop_);
        } catch (const std::exception& e) {
          log(LogLevel::kWarning, "{}", e.what());
        }
      }
      if (!new_desktop_) {
        new_desktop_ =
            OpenDesktopW(to_wide(desktop_).c_str(), DF_ALLOWOTHERACCOUNTHOOK, TRUE, kDesktopAccess);
        if (!new_desktop_) throw_last_error("OpenDesktop");
      }
      if (!SetThreadDesktop(new_desktop_)) throw_last_error("SetThreadDesktop");
      grant(new_winsta_, new_desktop_);
    } else if (logon_type_ == "INTERACTIVE") {
      grant(GetProcessWindowStation(), GetThreadDesktop(GetCurrentThreadId()));
    }
    if (createEnvironment) {
      std::wstring user = to_wide(username_);
      PROFILEINFOW profile{};
      profile.dwSize = sizeof profile;
      profile.lpUserName = user.data();
      if (!LoadUserProfileW(token_, &profile)) throw_last_error("LoadUserProfile");
      profile_ = profile.hProfile;
      if (!CreateEnvironmentBlock(&environment_, token_, FALSE)) {
        throw_last_error("CreateEnvironmentBlock");
      }
    }
    if (!ImpersonateLoggedOnUser(token_)) throw_last_error("ImpersonateLoggedOnUser");
    impersonating_ = true;
  } catch (const std::exception& e) {
    log(LogLevel::kError, "{}", e.what());
    end();
    throw;
  }
}

SessionCommand Impersonate::runCommand(const std::string& command, bool waitForProcessEnding,
                                       long timeoutSeconds) {
  std::wstring desk = to_wide(winsta_ + "\\" + desktop_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_NORMAL;
  si.lpDesktop = desk.data();
  DWORD flags = CREATE_NEW_CONSOLE | (environment_ ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (logon_type_ == "INTERACTIVE") {
    log(LogLevel::kNotice, "Running command '{}' as user '{}' on desktop '{}'", command, username_,
        winsta_ + "\\" + desktop_);
  } else {
    log(LogLevel::kNotice,
        "Running command '{}' on desktop '{}', using network credentials of user '{}'", command,
        winsta_ + "\\" + desktop_, username_);
  }
  std::wstring line = to_wide(command);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessAsUserW(token_, nullptr, line.data(), nullptr, nullptr, FALSE, flags,
                            environment_, nullptr, &si, &pi)) {
    throw_last_error("CreateProcessAsUser");
  }
  log(LogLevel::kInfo, "Process startet, pid: {}", pi.dwProcessId);
  if (!waitForProcessEnding) return {pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
  wait_for_process(pi, timeoutSeconds);
  return {};
}

void Impersonate::end() {
  if (impersonating_) {
    RevertToSelf();
    impersonating_ = false;
  }
  auto step = [](bool ok, const char* what) {
    if (!ok) log(LogLevel::kDebug, "{}: {}", what, win32::error_text(GetLastError()));
  };
  if (saved_winsta_) {
    step(SetProcessWindowStation(saved_winsta_), "Failed to set process WindowStation");
    saved_winsta_ = nullptr;
  }
  if (saved_desktop_) {
    step(SetThreadDesktop(saved_desktop_), "Failed to set thread Desktop");
    saved_desktop_ = nullptr;
  }
  if (new_desktop_) {
    step(CloseDesktop(new_desktop_), "Failed to close Desktop");
    new_desktop_ = nullptr;
  }
  if (new_winsta_) {
    step(CloseWindowStation(new_winsta_), "Failed to close WindowStation");
    new_winsta_ = nullptr;
  }
  if (environment_) {
    DestroyEnvironmentBlock(environment_);
    environment_ = nullptr;
  }
  if (profile_) {
    log(LogLevel::kDebug, "Unloading user profile");
    step(UnloadUserProfile(token_, profile_), "Failed to unload user profile");
    profile_ = nullptr;
  }
  if (token_) {
    step(CloseHandle(token_), "Failed to close user token");
    token_ = nullptr;
  }
}

}  // namespace zorv::system::win
