#include "foundation/system_facts/kernel.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/process/child_process.h"
#include "foundation/system_facts/platform.h"
#include "foundation/system_paths.h"
#include "foundation/text/ascii.h"
#include "foundation/text/pattern.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "foundation/text/utf8.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string run_text_tool(const std::vector<std::string>& argv, double timeout) {
  ChildResult result;
  try {
    ChildOptions options;
    options.timeout = timeout;
    result = run_child(argv, options);
  } catch (const OSError& e) {
    if (e.error_number() == ENOENT) {
      throw CommandNotFoundException(fmt::format("Command '{}' not found", argv[0]));
    }
    throw;
  }
  if (result.timed_out) {
    throw TimeoutError(
        fmt::format("Command '{}' timed out after {} seconds", fmt::join(argv, " "), timeout));
  }
  if (result.exit_code != 0) {
    throw RuntimeError(fmt::format("Command '{}' returned non-zero exit status {}.",
                                   fmt::join(argv, " "), result.exit_code));
  }
  check_utf8(result.out);
  return result.out;
}

}  // namespace

Map parse_kernel_params(std::string_view cmdline) {
  Map params;
  for (const auto& word : internal::split_whitespace(ascii_strip(cmdline))) {
    std::string_view w(word);
    auto eq = w.find('=');
    std::string key = unicode_lower(ascii_strip(w.substr(0, eq)));
    std::string value =
        eq == std::string_view::npos ? std::string() : std::string(ascii_strip(w.substr(eq + 1)));
    // Map::set replaces an existing key's value in place, keeping its position.
    params.set(std::move(key), Value(std::move(value)));
  }
  return params;
}

Map get_kernel_params() {
  std::string path = system_path(SystemPath::kProcCmdline);
  log().debug("Reading {}", path);
  std::string text = internal::read_file(path);
  check_utf8(text);
  return parse_kernel_params(text);
}

std::string get_system_uuid() {
  if (is_macos()) return macos::get_system_uuid();
  std::string path = system_path(SystemPath::kProductUuid);
  if (internal::path_exists(path)) {
    std::string text = internal::read_file(path);
    check_utf8(text);
    return ascii_lower(ascii_strip(text));
  }
  log().debug("'{}' not available, trying dmidecode", path);
  std::string out = run_text_tool({"dmidecode", "-s", "system-uuid"}, 10.0);
  std::string uuid = ascii_lower(ascii_strip(out));
  if (uuid.empty()) throw RuntimeError("Failed to get system uuid from dmidecode");
  return uuid;
}

namespace {

// Runs `date` with `argv`; a failure raises with its exit code and error
// output (undecodable bytes as U+FFFD).
void run_date(const std::vector<std::string>& argv) {
  ChildResult result;
  try {
    result = run_child(argv);
  } catch (const OSError& e) {
    if (e.error_number() == ENOENT) throw CommandNotFoundException("Command 'date' not found");
    throw;
  }
  if (result.exit_code != 0) {
    std::string err;
    try {
      check_utf8(result.err);
      err = result.err;
    } catch (const ValueError&) {
      for (unsigned char c : result.err) err += c < 0x80 ? std::string(1, char(c)) : "\xEF\xBF\xBD";
    }
    throw RuntimeError(fmt::format("Failed to set system time as uid {}: {} - {}", ::geteuid(),
                                   result.exit_code, err));
  }
}

std::string clock_text(const DateTime& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

}  // namespace

void set_system_datetime(const DateTime& utc_datetime) {
  if (is_macos()) return macos::set_system_datetime(utc_datetime);
  run_date({"date", "--utc", "--set", clock_text(utc_datetime)});
}

namespace macos {

void set_system_datetime(const DateTime& utc_datetime) {
  run_date({"date", "-f", "%Y-%m-%d %H:%M:%S %Z", "-u", clock_text(utc_datetime) + " UTC"});
}

std::string find_platform_uuid(std::string_view ioreg_output) {
  static const Pattern pattern(
      R"re("IOPlatformUUID"[ \t\n\r\f\x0b]*=[ \t\n\r\f\x0b]*"([a-zA-Z0-9\-]+)")re");
  for (const auto& line : internal::split_lines(ioreg_output)) {
    if (auto m = pattern.search(line); m && (*m)[1]) return std::string(*(*m)[1]);
  }
  return "";
}

std::string get_system_uuid() {
  ChildResult result = run_child({"ioreg", "-d", "2", "-c", "IOPlatformExpertDevice"});
  if (result.exit_code != 0) {
    throw OSError(
        fmt::format("Command '['ioreg', '-d', '2', '-c', 'IOPlatformExpertDevice']' "
                    "returned non-zero exit status {}.",
                    result.exit_code));
  }
  std::string uuid = find_platform_uuid(result.out);
  if (uuid.empty()) {
    throw RuntimeError("Failed to find IOPlatformUUID in ioreg output: " + result.out);
  }
  return ascii_lower(uuid);
}

}  // namespace macos

}  // namespace zorv
