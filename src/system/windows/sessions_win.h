// Login sessions (terminal services), window stations and desktops, power
// and the clock on Windows. The power and clock functions change
// machine-wide state: callers serialise them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "system/win/sessions.h"

namespace zorv::system::win {

long getActiveConsoleSessionId();
// Every session of the current server, with user, domain and protocol.
std::vector<SessionRecord> enumerate_sessions();
std::vector<long> getActiveSessionIds(
    const std::optional<CodeOrName>& protocol = std::nullopt,
    const std::optional<std::vector<CodeOrName>>& states = std::nullopt);
std::optional<long> getActiveSessionId();
// Nothing when there is no such session.
std::optional<SessionInformation> getSessionInformation(long sessionId);
std::vector<SessionInformation> getActiveSessionInformation();
std::vector<long> getUserSessionIds(const std::string& username);
void logoffSession(std::optional<long> session_id = std::nullopt,
                   const std::optional<std::string>& username = std::nullopt);
void lockSession(std::optional<long> session_id = std::nullopt,
                 const std::optional<std::string>& username = std::nullopt);

void reboot(long wait = 10);
void shutdown(long wait = 10);
void abortShutdown();

// Nothing (after an error log) when it cannot be created.
HWINSTA createWindowStation(const std::string& name);
HDESK createDesktop(const std::string& name,
                    const std::optional<std::string>& runCommand = std::nullopt);
std::vector<std::string> getDesktops(HWINSTA winsta = nullptr);
void switchDesktop(const std::string& name);
std::string getActiveDesktopName();
std::vector<unsigned> addUserToDesktop(HDESK desktop, PSID userSid);
std::vector<unsigned> addUserToWindowStation(HWINSTA winsta, PSID userSid);

// ValueError for an empty text; any other failure only logs.
void setLocalSystemTime(const std::string& timestring);

}  // namespace zorv::system::win
