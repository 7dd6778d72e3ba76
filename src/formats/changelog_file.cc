#include "formats/changelog_file.h"

#include <fmt/format.h>
#include <strings.h>

#include <optional>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/numbers.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"

namespace zorv::formats {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kKeys[] = {"package",   "version",        "release",         "urgency",
                                 "changelog", "maintainerName", "maintainerEmail", "date"};

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
    s.remove_suffix(1);
  return s;
}

int name_index(std::string_view name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (name.size() == 3 && ::strncasecmp(name.data(), names[i], 3) == 0) return i;
  }
  return -1;
}

// The entry as the map addEntry validates, with `date` for its time.
Map entry_map(const ChangelogEntry& e, Value date) {
  Map m;
  m.set("package", Value(e.package));
  m.set("version", Value(e.version));
  m.set("release", Value(e.release));
  m.set("urgency", Value(e.urgency));
  m.set("changelog", Value(std::vector<Value>(e.changelog.begin(), e.changelog.end())));
  m.set("maintainerName", Value(e.maintainerName));
  m.set("maintainerEmail", Value(e.maintainerEmail));
  m.set("date", std::move(date));
  return m;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

ChangelogFile::ChangelogFile(const Value& filename, int64_t lockFailTimeout)
    : TextFile(filename, lockFailTimeout) {}

std::tm ChangelogFile::parse_date(std::string_view text) {
  static const Pattern pattern(
      R"(^([A-Za-z]{3}),[ \t\n\r\f\x0b]+([0-9]{1,2})[ \t\n\r\f\x0b]+([A-Za-z]{3})[ \t\n\r\f\x0b]+([0-9]{4})[ \t\n\r\f\x0b]+([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})$)");
  const std::string mismatch =
      fmt::format("time data {} does not match format '%a, %d %b %Y %H:%M:%S'",
                  Value(std::string(text)).repr());
  auto bad = [&]() -> std::tm { throw ValueError(mismatch); };
  auto m = pattern.match(text);
  if (!m) return bad();
  auto number = [&](int group) {
    return static_cast<int>(read_int64<ValueError>(*(*m)[group], mismatch));
  };
  int wday = name_index(*(*m)[1], kDays, 7);
  int mon = name_index(*(*m)[3], kMonths, 12);
  if (wday < 0 || mon < 0) return bad();
  std::tm t{};
  t.tm_wday = wday;
  t.tm_mon = mon;
  t.tm_mday = number(2);
  t.tm_year = number(4) - 1900;
  t.tm_hour = number(5);
  t.tm_min = number(6);
  t.tm_sec = number(7);
  t.tm_isdst = -1;
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDaysIn[mon] + (mon == 1 && is_leap(number(4)) ? 1 : 0);
  if (t.tm_mday < 1 || t.tm_mday > days || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 61) {
    return bad();
  }
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  t.tm_yday = kBefore[mon] + t.tm_mday - 1 + (mon > 1 && is_leap(number(4)) ? 1 : 0);
  return t;
}

std::string ChangelogFile::format_date(const std::tm& d) {
  int wday = d.tm_wday >= 0 && d.tm_wday < 7 ? d.tm_wday : 0;
  int mon = d.tm_mon >= 0 && d.tm_mon < 12 ? d.tm_mon : 0;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} +0000", kDays[wday], d.tm_mday,
                     kMonths[mon], d.tm_year + 1900, d.tm_hour, d.tm_min, d.tm_sec);
}

void ChangelogFile::addEntry(const Map& entry) {
  for (const char* key : kKeys) {
    if (!entry.contains(key)) {
      throw KeyError(fmt::format("Missing key '{}' in entry {}", key, Value(entry).repr()));
    }
  }
  ChangelogEntry e;
  e.package = forceProductId(entry.at("package"));
  e.version = forceUnicode(entry.at("version"));
  e.release = forceUnicode(entry.at("release"));
  e.urgency = forceUnicode(entry.at("urgency"));
  const Value changes = forceUnicodeList(entry.at("changelog"));
  for (const auto& line : changes.as_list()) {
    e.changelog.push_back(line.as_string());
  }
  e.maintainerName = forceUnicode(entry.at("maintainerName"));
  e.maintainerEmail = forceEmailAddress(entry.at("maintainerEmail"));
  e.date = forceTime(entry.at("date"));
  entries_.push_back(std::move(e));
}

void ChangelogFile::addEntry(const Map& entry, const std::tm& date) {
  addEntry(entry);
  entries_.back().date = date;
}

void ChangelogFile::addEntry(ChangelogEntry entry) {
  // The texts are validated through the map; the broken-down time is kept.
  addEntry(entry_map(entry, Value(0)), entry.date);
}

void ChangelogFile::setEntries(const std::vector<Map>& entries) {
  entries_.clear();
  for (const auto& e : entries) addEntry(e);
}

const std::vector<ChangelogEntry>& ChangelogFile::getEntries() {
  requiresParsing();
  return entries_;
}

const std::vector<ChangelogEntry>& ChangelogFile::parse(const std::vector<std::string>& given) {
  static const Pattern release_line(
      R"(^[ \t\n\r\f\x0b]*([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]+\(([^)]+)\)[ \t\n\r\f\x0b]+([^;]+);[ \t\n\r\f\x0b]+urgency=([^ \t\n\r\f\x0b]+)[ \t\n\r\f\x0b]*$)");
  set_parsed(false);
  const TextLines& lines = lines_for_parse(given);
  entries_.clear();
  std::optional<ChangelogEntry> current;
  bool has_date = false;
  auto close_current = [&] {
    if (!current) return;
    ChangelogEntry e = std::move(*current);
    current.reset();
    if (!has_date) {
      // Validation fails on the missing date, with the entry's own message.
      addEntry(entry_map(e, Value()));
      return;
    }
    addEntry(std::move(e));
  };
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // The line without its terminator.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    try {
      if (auto m = release_line.match(line)) {
        close_current();
        current.emplace();
        has_date = false;
        current->package = std::string(*(*m)[1]);
        current->version = std::string(*(*m)[2]);
        current->release = std::string(*(*m)[3]);
        current->urgency = std::string(*(*m)[4]);
        continue;
      }
      if (line.substr(0, 3) == " --") {
        if (line.find("  ") == std::string_view::npos) {
          throw ValueError("maintainer must be separated from date using two spaces");
        }
        if (!current || has_date) throw ValueError("found trailer out of release");
        std::string_view rest = ascii_strip(line.substr(3));
        size_t split = rest.find("  ");
        if (split == std::string_view::npos) {
          throw ValueError("maintainer must be separated from date using two spaces");
        }
        std::string_view maintainer = rest.substr(0, split);
        std::string_view date = rest.substr(split);
        size_t lt = maintainer.find('<');
        if (lt == std::string_view::npos) {
          current->maintainerName = std::string(ascii_strip(maintainer));
          current->maintainerEmail.clear();
        } else {
          current->maintainerName = std::string(ascii_strip(maintainer.substr(0, lt)));
          std::string email;
          for (char c : ascii_strip(maintainer.substr(lt)))
            if (c != '<' && c != '>') email += c;
          current->maintainerEmail = email;
        }
        // The numeric zone is cut whatever its sign: "-0500" occurs as much
        // as "+0100" in real change logs.
        size_t zone = date.find_first_of("+-");
        if (zone != std::string_view::npos) date = date.substr(0, zone);
        current->date = parse_date(ascii_strip(date));
        has_date = true;
        auto& changes = current->changelog;
        while (!changes.empty() && ascii_strip(changes.back()).empty()) changes.pop_back();
        size_t first = 0;
        while (first < changes.size() && ascii_strip(changes[first]).empty()) ++first;
        changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(first));
        continue;
      }
      if (!current) {
        if (!ascii_strip(line).empty()) throw ValueError("text not in release");
        continue;
      }
      current->changelog.emplace_back(rstrip(line));
    } catch (const ValueError& e) {
      throw ValueError(fmt::format("Parse error in line {}: {}", n, e.message()));
    }
  }
  close_current();
  set_parsed(true);
  return entries_;
}

void ChangelogFile::generate() {
  if (entries_.empty()) throw ValueError("No entries to write");
  std::vector<std::string> lines;
  for (const auto& e : entries_) {
    lines.push_back(
        fmt::format("{} ({}) {}; urgency={}", e.package, e.version, e.release, e.urgency));
    lines.emplace_back();
    for (const auto& c : e.changelog) lines.push_back(c);
    if (e.changelog.empty() || !ascii_strip(e.changelog.back()).empty()) lines.emplace_back();
    lines.push_back(
        fmt::format(" -- {} <{}>  {}", e.maintainerName, e.maintainerEmail, format_date(e.date)));
    lines.emplace_back();
  }
  write_file_lines(lines);
}

}  // namespace zorv::formats
