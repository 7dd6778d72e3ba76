#include "system/win/sessions.h"

#include <algorithm>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"
#include "system/win/log.h"

namespace zorv::system::win {

const char kInvalidTimestring[] =
    "Invalid timestring given. It should be in format like: '2014-07-15 13:20:24.085661'";

namespace {

std::string name_in(const std::vector<std::pair<long, std::string>>& table, long code) {
  for (const auto& [c, name] : table) {
    if (c == code) return name;
  }
  return "unknown";
}

// The code of a table entry given as code or name (names exactly, lower case).
std::optional<long> code_in(const std::vector<std::pair<long, std::string>>& table,
                            const CodeOrName& given) {
  for (const auto& [code, name] : table) {
    if (const auto* c = std::get_if<long>(&given); c && *c == code) return code;
    if (const auto* n = std::get_if<std::string>(&given); n && *n == name) return code;
  }
  return std::nullopt;
}

std::string shown(const CodeOrName& given) {
  if (const auto* c = std::get_if<long>(&given)) return std::to_string(*c);
  return std::get<std::string>(given);
}

// Whole-number field of 1 to `max_digits` digits at `pos`.
std::optional<int> digits(std::string_view text, size_t& pos, size_t max_digits) {
  size_t start = pos;
  int value = 0;
  while (pos < text.size() && pos - start < max_digits && ascii_isdigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

bool literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

const std::vector<std::pair<long, std::string>>& wts_protocols() {
  static const std::vector<std::pair<long, std::string>> table{
      {0, "console"}, {1, "citrix"}, {2, "rdp"}};
  return table;
}

const std::vector<std::pair<long, std::string>>& wts_states() {
  static const std::vector<std::pair<long, std::string>> table{
      {0, "active"}, {1, "connected"}, {2, "connect_query"}, {3, "shadow"}, {4, "disconnected"},
      {5, "idle"},   {6, "listen"},    {7, "reset"},         {8, "down"},   {9, "init"}};
  return table;
}

std::string protocol_name(long code) { return name_in(wts_protocols(), code); }
std::string state_name(long code) { return name_in(wts_states(), code); }

SessionInformation session_information(const SessionRecord& r) {
  return SessionInformation{r.id,       r.state,  r.winstation,        r.user,
                            r.protocol, r.domain, state_name(r.state), protocol_name(r.protocol)};
}

std::vector<long> filter_session_ids(const std::vector<SessionRecord>& sessions,
                                     const std::optional<CodeOrName>& protocol,
                                     const std::optional<std::vector<CodeOrName>>& states) {
  std::vector<CodeOrName> wanted_states =
      states ? *states
             : std::vector<CodeOrName>{std::string("active"), std::string("disconnected")};
  std::vector<long> state_codes;
  for (const auto& s : wanted_states) {
    if (auto code = code_in(wts_states(), s)) {
      state_codes.push_back(*code);
    } else {
      log(LogLevel::kWarning, "Invalid session state '{}'", shown(s));
    }
  }
  std::optional<long> protocol_code;
  if (protocol) {
    protocol_code = code_in(wts_protocols(), *protocol);
    if (!protocol_code) log(LogLevel::kWarning, "Invalid session protocol '{}'", shown(*protocol));
  }
  std::vector<long> ids;
  for (const auto& s : sessions) {
    if (!state_codes.empty() &&
        std::find(state_codes.begin(), state_codes.end(), s.state) == state_codes.end()) {
      continue;
    }
    if (s.user.empty()) continue;
    if (protocol_code && s.protocol != *protocol_code) continue;
    ids.push_back(s.id);
  }
  return ids;
}

std::vector<long> user_session_ids(const std::vector<SessionInformation>& sessions,
                                   std::string_view username) {
  std::vector<long> ids;
  if (username.empty()) return ids;
  if (auto slash = username.find('\\'); slash != std::string_view::npos) {
    username = username.substr(slash + 1);
  }
  std::string wanted = ascii_lower(username);
  for (const auto& s : sessions) {
    if (ascii_lower(s.UserName) == wanted) ids.push_back(s.SessionId);
  }
  return ids;
}

long choose_session(std::optional<long> session_id, const std::optional<std::string>& username,
                    const std::vector<SessionInformation>& sessions,
                    const std::function<long()>& console_session) {
  if (session_id && *session_id != 0) return *session_id;
  if (username && !username->empty()) {
    std::string wanted = ascii_lower(*username);
    for (const auto& s : sessions) {
      if (ascii_lower(s.UserName) == wanted) return s.SessionId;
    }
    throw ValueError("Session of user " + *username + " not found");
  }
  return console_session();
}

std::optional<CalendarTime> parse_local_system_time(std::string_view text) {
  CalendarTime t;
  size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || pos != 4) return std::nullopt;
  std::optional<int> month, day, hour, minute, second, fraction;
  if (!literal(text, pos, '-') || !(month = digits(text, pos, 2)) || !literal(text, pos, '-') ||
      !(day = digits(text, pos, 2)) || !literal(text, pos, ' ') || !(hour = digits(text, pos, 2)) ||
      !literal(text, pos, ':') || !(minute = digits(text, pos, 2)) || !literal(text, pos, ':') ||
      !(second = digits(text, pos, 2)) || !literal(text, pos, '.') ||
      !(fraction = digits(text, pos, 6)) || pos != text.size()) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1]) return std::nullopt;
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 2 && *day == 29 && !leap) return std::nullopt;
  if (*year < 1 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  return t;
}

}  // namespace zorv::system::win
