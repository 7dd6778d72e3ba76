#include "system/windows/sessions_win.h"

#include <wtsapi32.h>

#include "foundation/errors.h"
#include "foundation/system_facts/windows/win32.h"
#include "foundation/text/ascii.h"
#include "system/win/log.h"
#include "system/win/output.h"
#include "system/windows/registry.h"

namespace zorv::system::win {

using win32::throw_last_error;
using win32::to_utf8;
using win32::to_wide;

namespace {

constexpr DWORD kDesktopRights =
    DESKTOP_CREATEMENU | DESKTOP_CREATEWINDOW | DESKTOP_ENUMERATE | DESKTOP_HOOKCONTROL |
    DESKTOP_JOURNALPLAYBACK | DESKTOP_JOURNALRECORD | DESKTOP_READOBJECTS | DESKTOP_SWITCHDESKTOP |
    DESKTOP_WRITEOBJECTS | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kWinstaRights =
    WINSTA_ACCESSCLIPBOARD | WINSTA_ACCESSGLOBALATOMS | WINSTA_CREATEDESKTOP | WINSTA_ENUMDESKTOPS |
    WINSTA_ENUMERATE | WINSTA_EXITWINDOWS | WINSTA_READATTRIBUTES | WINSTA_READSCREEN |
    WINSTA_WRITEATTRIBUTES | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
constexpr DWORD kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

std::string query_text(DWORD session, WTS_INFO_CLASS what) {
  wchar_t* buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes)) {
    throw_last_error("WTSQuerySessionInformation");
  }
  std::string text = buffer ? to_utf8(buffer) : "";
  WTSFreeMemory(buffer);
  return text;
}

long query_protocol(DWORD session) {
  USHORT* buffer = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSClientProtocolType,
                                   reinterpret_cast<LPWSTR*>(&buffer), &bytes)) {
    throw_last_error("WTSQuerySessionInformation");
  }
  long protocol = buffer ? *buffer : 0;
  WTSFreeMemory(buffer);
  return protocol;
}

std::string object_name(HANDLE object) {
  wchar_t name[256];
  DWORD needed = 0;
  if (!GetUserObjectInformationW(object, UOI_NAME, name, sizeof name, &needed)) {
    throw_last_error("GetUserObjectInformation");
  }
  return to_utf8(name);
}

// The object's access list with `extra` entries appended by `add`; returns
// the count of entries before them.
template <typename Add>
unsigned grant(HANDLE object, PSID sid, DWORD extra_bytes, Add add) {
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetUserObjectSecurity(object, &what, nullptr, 0, &needed);
  std::vector<char> descriptor(needed ? needed : 1);
  if (!GetUserObjectSecurity(object, &what, descriptor.data(), needed, &needed)) {
    throw_last_error("GetUserObjectSecurity");
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL old_acl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &old_acl, &defaulted)) {
    throw_last_error("GetSecurityDescriptorDacl");
  }
  ACL_SIZE_INFORMATION info{};
  if (present && old_acl) GetAclInformation(old_acl, &info, sizeof info, AclSizeInformation);
  DWORD size = sizeof(ACL) + info.AclBytesInUse + extra_bytes;
  std::vector<char> acl_buffer(size);
  auto* acl = reinterpret_cast<PACL>(acl_buffer.data());
  if (!InitializeAcl(acl, size, ACL_REVISION)) throw_last_error("InitializeAcl");
  unsigned count = present && old_acl ? copyACL(old_acl, acl) : 0;
  add(acl);
  SECURITY_DESCRIPTOR sd;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
    throw_last_error("InitializeSecurityDescriptor");
  }
  if (!SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
    throw_last_error("SetSecurityDescriptorDacl");
  if (!SetUserObjectSecurity(object, &what, &sd)) throw_last_error("SetUserObjectSecurity");
  return count;
}

DWORD ace_bytes(PSID sid) { return sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid); }

void initiate_shutdown(long wait, bool restart, const wchar_t* message) {
  adjustPrivilege("SeShutdownPrivilege", true);
  std::wstring text = message;
  if (!InitiateSystemShutdownW(nullptr, text.data(), static_cast<DWORD>(wait), TRUE, restart)) {
    throw_last_error("InitiateSystemShutdown");
  }
}

}  // namespace

long getActiveConsoleSessionId() {
  DWORD id = WTSGetActiveConsoleSessionId();
  if (id == 0xFFFFFFFF) {
    log(LogLevel::kWarning, "Failed to get WTSGetActiveConsoleSessionId: {}, returning 1",
        win32::error_text(GetLastError()));
    return 1;
  }
  return static_cast<long>(id);
}

std::vector<SessionRecord> enumerate_sessions() {
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    throw_last_error("WTSEnumerateSessions");
  }
  std::vector<SessionRecord> records;
  try {
    for (DWORD i = 0; i < count; ++i) {
      SessionRecord r;
      r.id = static_cast<long>(sessions[i].SessionId);
      r.state = static_cast<long>(sessions[i].State);
      r.winstation = sessions[i].pWinStationName ? to_utf8(sessions[i].pWinStationName) : "";
      r.user = query_text(sessions[i].SessionId, WTSUserName);
      r.domain = query_text(sessions[i].SessionId, WTSDomainName);
      r.protocol = query_protocol(sessions[i].SessionId);
      records.push_back(std::move(r));
    }
  } catch (...) {
    WTSFreeMemory(sessions);
    throw;
  }
  WTSFreeMemory(sessions);
  return records;
}

std::vector<long> getActiveSessionIds(const std::optional<CodeOrName>& protocol,
                                      const std::optional<std::vector<CodeOrName>>& states) {
  return filter_session_ids(enumerate_sessions(), protocol, states);
}

std::optional<long> getActiveSessionId() {
  auto ids = getActiveSessionIds();
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

std::optional<SessionInformation> getSessionInformation(long sessionId) {
  for (const auto& r : enumerate_sessions()) {
    if (r.id == sessionId) return session_information(r);
  }
  return std::nullopt;
}

std::vector<SessionInformation> getActiveSessionInformation() {
  auto records = enumerate_sessions();
  std::vector<SessionInformation> out;
  for (long id : filter_session_ids(records, std::nullopt, std::nullopt)) {
    for (const auto& r : records) {
      if (r.id == id) out.push_back(session_information(r));
    }
  }
  return out;
}

std::vector<long> getUserSessionIds(const std::string& username) {
  if (username.empty()) return {};
  return user_session_ids(getActiveSessionInformation(), username);
}

void logoffSession(std::optional<long> session_id, const std::optional<std::string>& username) {
  std::vector<SessionInformation> infos;
  if ((!session_id || *session_id == 0) && username && !username->empty()) {
    infos = getActiveSessionInformation();
  }
  long id = choose_session(session_id, username, infos, getActiveConsoleSessionId);
  if (id == 0) return;
  if (!WTSLogoffSession(WTS_CURRENT_SERVER_HANDLE, static_cast<DWORD>(id), FALSE)) {
    throw_last_error("WTSLogoffSession");
  }
}

void lockSession(std::optional<long> session_id, const std::optional<std::string>& username) {
  std::vector<SessionInformation> infos;
  if ((!session_id || *session_id == 0) && username && !username->empty()) {
    infos = getActiveSessionInformation();
  }
  long id = choose_session(session_id, username, infos, getActiveConsoleSessionId);
  if (id == 0) return;
  if (!WTSDisconnectSession(WTS_CURRENT_SERVER_HANDLE, static_cast<DWORD>(id), FALSE)) {
    throw_last_error("WTSDisconnectSession");
  }
}

void reboot(long wait) {
  log(LogLevel::kNotice, "Rebooting in {} seconds", wait);
  initiate_shutdown(wait, true, L"Zorv reboot");
}

void shutdown(long wait) {
  log(LogLevel::kNotice, "Shutting down in {} seconds", wait);
  initiate_shutdown(wait, false, L"Zorv shutdown");
}

void abortShutdown() {
  log(LogLevel::kNotice, "Aborting system shutdown");
  adjustPrivilege("SeShutdownPrivilege", true);
  if (!AbortSystemShutdownW(nullptr)) throw_last_error("AbortSystemShutdown");
}

HWINSTA createWindowStation(const std::string& name) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HWINSTA h = CreateWindowStationW(to_wide(name).c_str(), 0, MAXIMUM_ALLOWED, &sa);
  if (!h) {
    log(LogLevel::kError, "Failed to create window station '{}': {}", name,
        win32::error_text(GetLastError()));
  }
  return h;
}

HDESK createDesktop(const std::string& name, const std::optional<std::string>& runCommand) {
  std::vector<char> descriptor;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HDESK builtin = OpenDesktopW(L"default", 0, FALSE, MAXIMUM_ALLOWED);
  if (builtin) {
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetUserObjectSecurity(builtin, &what, nullptr, 0, &needed);
    descriptor.resize(needed ? needed : 1);
    if (GetUserObjectSecurity(builtin, &what, descriptor.data(), needed, &needed)) {
      sa.lpSecurityDescriptor = descriptor.data();
    } else {
      log(LogLevel::kError, "Failed to read the access list of desktop 'default': {}",
          win32::error_text(GetLastError()));
    }
    CloseDesktop(builtin);
  } else {
    log(LogLevel::kError, "Failed to open desktop 'default': {}",
        win32::error_text(GetLastError()));
  }
  HDESK desktop = CreateDesktopW(to_wide(name).c_str(), nullptr, nullptr, 0, MAXIMUM_ALLOWED,
                                 sa.lpSecurityDescriptor ? &sa : nullptr);
  if (!desktop) {
    log(LogLevel::kError, "Failed to create desktop '{}': {}", name,
        win32::error_text(GetLastError()));
  }
  if (runCommand) {
    std::wstring desk = to_wide(name);
    std::wstring command = to_wide(*runCommand);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desk.data();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                        nullptr, L"c:\\", &si, &pi)) {
      throw_last_error("CreateProcess");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return desktop;
}

std::vector<std::string> getDesktops(HWINSTA winsta) {
  std::vector<std::string> names;
  auto visit = [](LPWSTR name, LPARAM param) -> BOOL {
    auto* out = reinterpret_cast<std::vector<std::string>*>(param);
    out->push_back(ascii_lower(to_utf8(name)));
    return TRUE;
  };
  if (!EnumDesktopsW(winsta ? winsta : GetProcessWindowStation(), visit,
                     reinterpret_cast<LPARAM>(&names))) {
    throw_last_error("EnumDesktops");
  }
  return names;
}

void switchDesktop(const std::string& name) {
  HDESK desktop = OpenDesktopW(to_wide(name).c_str(), 0, FALSE, MAXIMUM_ALLOWED);
  if (!desktop) throw_last_error("OpenDesktop");
  BOOL ok = SwitchDesktop(desktop);
  DWORD error = GetLastError();
  CloseDesktop(desktop);
  if (!ok) win32::throw_win_error("SwitchDesktop", error);
}

std::string getActiveDesktopName() {
  HDESK desktop = OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED);
  if (!desktop) throw_last_error("OpenInputDesktop");
  std::string name;
  try {
    name = object_name(desktop);
  } catch (...) {
    CloseDesktop(desktop);
    throw;
  }
  CloseDesktop(desktop);
  return name;
}

std::vector<unsigned> addUserToDesktop(HDESK desktop, PSID userSid) {
  unsigned index = grant(desktop, userSid, ace_bytes(userSid), [&](PACL acl) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, kDesktopRights, userSid)) {
      throw_last_error("AddAccessAllowedAce");
    }
  });
  return {index};
}

std::vector<unsigned> addUserToWindowStation(HWINSTA winsta, PSID userSid) {
  unsigned index = grant(winsta, userSid, 2 * ace_bytes(userSid), [&](PACL acl) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION,
                               CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE,
                               kGenericRights, userSid) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, NO_PROPAGATE_INHERIT_ACE, kWinstaRights,
                               userSid)) {
      throw_last_error("AddAccessAllowedAceEx");
    }
  });
  return {index, index + 1};
}

void setLocalSystemTime(const std::string& timestring) {
  if (timestring.empty()) throw ValueError(kInvalidTimestring);
  auto t = parse_local_system_time(timestring);
  if (!t) {
    log(LogLevel::kError, "Failed to set System Time: '{}'",
        "time data " + py_repr(timestring) + " does not match format '%Y-%m-%d %H:%M:%S.%f'");
    return;
  }
  log(LogLevel::kInfo, "Setting Systemtime Time to {}", timestring);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t->year);
  st.wMonth = static_cast<WORD>(t->month);
  st.wDay = static_cast<WORD>(t->day);
  st.wHour = static_cast<WORD>(t->hour);
  st.wMinute = static_cast<WORD>(t->minute);
  st.wSecond = static_cast<WORD>(t->second);
  if (!SetSystemTime(&st)) {
    log(LogLevel::kError, "Failed to set System Time: '{}'", win32::error_text(GetLastError()));
  }
}

}  // namespace zorv::system::win
