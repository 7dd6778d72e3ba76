// The platform-neutral half of the Windows sessions: the protocol and state
// tables, the session filter of getActiveSessionIds over enumerated session
// records, the choice of the session to log off or lock, and the time text
// of setLocalSystemTime. Pure functions (they log), safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv::system::win {

// WTS_PROTOCOLS and WTS_STATES: platform code -> name.
const std::vector<std::pair<long, std::string>>& wts_protocols();
const std::vector<std::pair<long, std::string>>& wts_states();
// The name of a code, "unknown" outside the table.
std::string protocol_name(long code);
std::string state_name(long code);

// A state or protocol as a caller gives it: a platform code or a name.
using CodeOrName = std::variant<long, std::string>;

// One session as the enumeration and the per-session queries report it.
struct SessionRecord {
  long id = 0;
  long state = 0;
  std::string winstation;
  std::string user;
  std::string domain;
  long protocol = 0;
};

// The session information map of a record, in this key order: "SessionId",
// "State", "WinStationName", "UserName", "Protocol", "DomainName",
// "StateName", "ProtocolName".
struct SessionInformation {
  long SessionId = 0;
  long State = 0;
  std::string WinStationName;
  std::string UserName;
  long Protocol = 0;
  std::string DomainName;
  std::string StateName;
  std::string ProtocolName;
};
SessionInformation session_information(const SessionRecord& record);

// getActiveSessionIds over `sessions` (in the platform's order): states none
// means "active" and "disconnected"; invalid entries are warned about and
// dropped and an empty result filters nothing; an invalid protocol is warned
// about and means any. Sessions without a user never count.
std::vector<long> filter_session_ids(const std::vector<SessionRecord>& sessions,
                                     const std::optional<CodeOrName>& protocol,
                                     const std::optional<std::vector<CodeOrName>>& states);

// The ids of the sessions whose user name equals `username` (a domain part
// before a backslash dropped first) without regard to case.
std::vector<long> user_session_ids(const std::vector<SessionInformation>& sessions,
                                   std::string_view username);

// The session logoffSession and lockSession act on: the id when given and
// not 0; else the first session of `username` (the whole text compared
// without regard to case; ValueError "Session of user {username} not found");
// else the console session.
long choose_session(std::optional<long> session_id, const std::optional<std::string>& username,
                    const std::vector<SessionInformation>& sessions,
                    const std::function<long()>& console_session);

// A time given to setLocalSystemTime ("%Y-%m-%d %H:%M:%S.%f", the fraction
// required). Nothing when the text does not parse.
struct CalendarTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<CalendarTime> parse_local_system_time(std::string_view text);
// "Invalid timestring given. It should be in format like: '2014-07-15 13:20:24.085661'"
extern const char kInvalidTimestring[];

}  // namespace zorv::system::win
