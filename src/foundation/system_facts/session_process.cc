#include "foundation/system_facts/session_process.h"

#include <charconv>

#include "foundation/errors.h"
#include "foundation/text/ascii.h"

namespace zorv {

namespace {

constexpr char kSessionId[] = "_zorv_popen_session_id";
constexpr char kElevated[] = "_zorv_popen_session_elevated";
constexpr char kDesktop[] = "_zorv_popen_session_desktop";

// Python's int() of a text: blanks around, an optional sign, digits.
long parse_int(std::string_view text) {
  while (!text.empty() && ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_isspace(text.back())) text.remove_suffix(1);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw ValueError("invalid literal for int() with base 10: '" + std::string(text) + "'");
  }
  return text.front() == '-' ? -value : value;
}

std::string take(std::map<std::string, std::string>& environment, const char* key,
                 std::string fallback) {
  auto it = environment.find(key);
  if (it == environment.end()) return fallback;
  std::string value = std::move(it->second);
  environment.erase(it);
  return value;
}

}  // namespace

std::string SessionStart::token_process() const {
  return elevated ? "winlogon.exe" : "explorer.exe";
}

std::optional<SessionStart> take_session_start(std::map<std::string, std::string>& environment) {
  auto it = environment.find(kSessionId);
  if (it == environment.end() || it->second.empty()) return std::nullopt;
  SessionStart start;
  start.session_id = parse_int(take(environment, kSessionId, ""));
  start.elevated = parse_int(take(environment, kElevated, "0")) != 0;
  start.desktop = take(environment, kDesktop, "");
  return start;
}

std::string session_desktop(std::string_view desktop) {
  std::string full(desktop);
  if (full.find('\\') == std::string::npos) full = "WinSta0\\" + full;
  std::string last = full.substr(full.rfind('\\') + 1);
  for (char& c : last) c = ascii_tolower(c);
  if (last != "default" && last != "winlogon") {
    throw ValueError("Invalid desktop '" + full + "'");
  }
  return full;
}

}  // namespace zorv
