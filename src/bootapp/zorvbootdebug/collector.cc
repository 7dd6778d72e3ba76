#include "bootapp/zorvbootdebug/collector.h"

#include <dirent.h>
#include <fmt/format.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "formats/text_codec.h"
#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/unicode.h"
#include "system/process/process.h"

namespace zorv::bootapp::bootdebug {

namespace {

constexpr std::string_view kSecretMask = "***secret***";

logging::Logger& log() { return logging::get_logger("zorvbootdebug"); }

std::string strip(std::string_view text) { return std::string(unicode_strip(text)); }

// The report goes onto a removable stick: the values of the command line's
// secret keys (host key, one-time password, password hash) are masked.
std::string masked_cmdline(std::string_view cmdline) {
  std::string out;
  size_t pos = 0;
  while (pos < cmdline.size()) {
    size_t end = cmdline.find(' ', pos);
    if (end == std::string_view::npos) end = cmdline.size();
    std::string_view word = cmdline.substr(pos, end - pos);
    const size_t eq = word.find('=');
    const std::string key = eq == std::string_view::npos ? "" : ascii_lower(word.substr(0, eq));
    if (key == "pckey" || key == "otp" || key == "pwh")
      out.append(word.substr(0, eq + 1)).append(kSecretMask);
    else
      out.append(word);
    if (end < cmdline.size()) out.push_back(' ');
    pos = end + 1;
  }
  return out;
}

// Entries of a directory in the order the file system lists them; none when
// it cannot be read.
std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> read_text(const std::string& path) {
  try {
    return formats::decode_text(internal::read_file(path), "utf-8", formats::CodecErrors::kIgnore);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The last `n` lines (every line for 0).
std::vector<std::string> last_lines(std::vector<std::string> lines, int n) {
  if (n > 0 && lines.size() > static_cast<size_t>(n)) lines.erase(lines.begin(), lines.end() - n);
  return lines;
}

Value text_list(const std::vector<std::string>& lines) {
  std::vector<Value> items(lines.begin(), lines.end());
  return Value(std::move(items));
}

bool contains_ignoring_case(const std::string& text, const std::string& lower_needle) {
  return unicode_lower(text).find(lower_needle) != std::string::npos;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::optional<int64_t> meminfo_number(const std::string& text, std::string_view key) {
  for (const auto& line : internal::split_lines(text)) {
    if (line.rfind(key, 0) != 0) continue;
    auto words = internal::split_whitespace(line.substr(key.size()));
    if (!words.empty() && is_ascii_digits(words[0])) return std::stoll(words[0]);
  }
  return std::nullopt;
}

Value optional_int(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace

std::string without_cmdline_secrets(std::string text, const std::string& proc_cmdline) {
  std::string cmdline = read_text(proc_cmdline).value_or("");
  for (char& c : cmdline)
    if (c == '\n' || c == '\t') c = ' ';
  size_t pos = 0;
  while (pos < cmdline.size()) {
    size_t end = cmdline.find(' ', pos);
    if (end == std::string::npos) end = cmdline.size();
    std::string_view word = std::string_view(cmdline).substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii_lower(word.substr(0, eq));
    const std::string_view value = word.substr(eq + 1);
    if ((key != "pckey" && key != "otp" && key != "pwh") || value.empty()) continue;
    for (size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + kSecretMask.size()))
      text.replace(at, value.size(), kSecretMask);
  }
  return text;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

const std::vector<std::string>& service_names() {
  static const std::vector<std::string> names = {"systemd-networkd", "systemd-networkd-wait-online",
                                                 "zorvpxeconfd", "zorv-tftpd-hpa", "zorv"};
  return names;
}

std::string SystemCommands::output(const std::vector<std::string>& argv) {
  try {
    system::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.stderr_mode = system::OutputMode::kNull;
    system::Completed done = system::run(spawn);
    return strip(formats::decode_text(done.out, "utf-8", formats::CodecErrors::kIgnore));
  } catch (const Exception& e) {
    log().warning("Failed to execute command {}: {}",
                  Value(std::vector<Value>(argv.begin(), argv.end())).repr(), e.what());
    return "";
  }
}

bool SystemCommands::success(const std::vector<std::string>& argv) {
  try {
    system::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.stdout_mode = system::OutputMode::kNull;
    spawn.stderr_mode = system::OutputMode::kNull;
    return system::run(spawn).exit_code == 0;
  } catch (const Exception&) {
    return false;
  }
}

ExcerptLevels excerpt_levels(const std::optional<std::string>& level_text,
                             const std::string& mode) {
  if (!level_text) {
    if (mode == "full") return {"0..7", "0,1,2,3,4,5,6,7"};
    return {"2..4", "3,4"};
  }
  const std::string text = strip(*level_text);
  std::vector<int> levels;
  if (auto dots = text.find(".."); dots != std::string::npos) {
    const std::string a = strip(text.substr(0, dots)), b = strip(text.substr(dots + 2));
    auto number = [&](const std::string& s) {
      std::string digits = s[0] == '-' || s[0] == '+' ? s.substr(1) : s;
      if (!is_ascii_digits(digits) || digits.size() > 9)
        throw ValueError("invalid literal for int() with base 10: '" + s + "'");
      return std::stoi(s);
    };
    if (a.empty() || b.empty()) throw ValueError("invalid excerpt level range: '" + text + "'");
    const int from = number(a), to = number(b);
    for (int level = from; level <= to; ++level) levels.push_back(level);
  } else {
    for (const auto& item : internal::split(text, ',')) {
      std::string s = strip(item);
      if (is_ascii_digits(s) && s.size() <= 9) levels.push_back(std::stoi(s));
    }
  }
  if (levels.empty()) throw ValueError("No valid excerpt levels in '" + text + "'");
  std::vector<std::string> texts;
  for (int level : levels) texts.push_back(std::to_string(level));
  const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
  return {std::to_string(*lo) + ".." + std::to_string(*hi), join(texts, ",")};
}

Collector::Collector(Commands& commands, Paths paths, Options options, std::string python_version)
    : commands_(commands),
      paths_(std::move(paths)),
      options_(std::move(options)),
      python_version_(std::move(python_version)) {}

void Collector::write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << without_cmdline_secrets(text, paths_.proc_cmdline);
  out.close();
  if (!out) {
    log().warning("Failed to write file {}: {}", path, std::strerror(errno));
    return;
  }
  log().debug("Wrote {} lines to {}", internal::split_lines(text).size(), path);
}

Map Collector::system_env() {
  struct utsname names {};
  ::uname(&names);
  Map memory;
  if (auto text = read_text(paths_.proc_meminfo)) {
    auto total = meminfo_number(*text, "MemTotal:");
    auto available = meminfo_number(*text, "MemAvailable:");
    memory.set("total_kb", optional_int(total));
    memory.set("available_kb", optional_int(available));
    memory.set("used_kb", total && available ? Value(*total - *available) : Value());
  } else {
    memory.set("total_kb", Value());
    memory.set("available_kb", Value());
    memory.set("used_kb", Value());
  }
  long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  Map cpu;
  cpu.set("total_cpus", cpus > 0 ? Value(static_cast<int64_t>(cpus)) : Value());

  Map env;
  env.set("hostname", std::string(names.nodename));
  env.set("os", fmt::format("{}-{}-{}-glibc-{}", names.sysname, names.release, names.machine,
                            gnu_get_libc_version()));
  env.set("architecture", std::string(names.machine));
  env.set("kernel", std::string(names.release));
  env.set("boot_mode", exists(paths_.firmware_efi) ? "UEFI" : "BIOS");
  env.set("kernel_cmdline", masked_cmdline(strip(read_text(paths_.proc_cmdline).value_or(""))));
  env.set("python_version", python_version_);
  env.set("uptime", commands_.output({"uptime", "-p"}));
  env.set("init_system", commands_.output({"ps", "-p", "1", "-o", "comm="}));
  env.set("memory_info", std::move(memory));
  env.set("cpu_info", std::move(cpu));
  return env;
}

Map Collector::services(const std::string& service_list) {
  std::vector<std::string> wanted, invalid;
  for (const auto& item : internal::split(service_list, ',')) {
    std::string name = strip(item);
    if (name.empty()) continue;
    wanted.push_back(name);
    const auto& known = service_names();
    if (std::find(known.begin(), known.end(), name) == known.end()) invalid.push_back(name);
  }
  if (!invalid.empty()) throw ValueError("Invalid service(s): " + join(invalid, ", "));
  Map out;
  for (const auto& name : wanted) out.set(name, service_info(name));
  return out;
}

Map Collector::service_info(const std::string& service) {
  const std::string active = commands_.output({"systemctl", "is-active", service});
  const std::string failed = commands_.output({"systemctl", "is-failed", service});
  std::string status = "unknown";
  if (active == "active" && failed == "active")
    status = "running";
  else if (failed == "failed")
    status = "failed";
  else if (active == "inactive" || active == "activating" || active == "deactivating")
    status = active;

  const std::string raw = commands_.output({"journalctl", "-u", service, "-b", "--no-pager"});
  if (options_.raw_logs && !raw.empty())
    write_text(log_dir() + "/journalctl-" + service + ".log", raw);
  std::vector<std::string> excerpt = last_lines(internal::split_lines(raw), options_.excerpt_lines);
  const std::string filtered = commands_.output(
      {"journalctl", "-u", service, "-b", "-p", options_.levels.journal_range, "--no-pager"});
  if (!filtered.empty())
    excerpt = last_lines(internal::split_lines(filtered), options_.excerpt_lines);
  if (filtered.empty() && raw.empty())
    log().warning("Failed to collect logs for service '{}'", service);
  Map info;
  info.set("status", status);
  info.set("log_excerpt", text_list(excerpt));
  return info;
}

std::vector<Value> Collector::interfaces() {
  std::vector<std::string> loaded;
  const auto lsmod = internal::split_lines(commands_.output({"lsmod"}));
  for (size_t i = 1; i < lsmod.size(); ++i) {
    auto words = internal::split_whitespace(lsmod[i]);
    if (!words.empty()) loaded.push_back(words[0]);
  }
  std::vector<Value> out;
  for (const auto& name : directory_entries(paths_.sys_class_net)) {
    const std::string dir = paths_.sys_class_net + "/" + name;
    if (name == "lo" || exists(dir + "/wireless") || !exists(dir + "/device")) continue;
    auto type = read_text(dir + "/type");
    if (!type || strip(*type) != "1") continue;
    out.emplace_back(interface_info(name, loaded));
  }
  return out;
}

Map Collector::interface_info(const std::string& name, const std::vector<std::string>& loaded) {
  const std::string dir = paths_.sys_class_net + "/" + name;
  const std::string device = dir + "/device";
  Map info;
  info.set("name", name);
  info.set("operstate", strip(read_text(dir + "/operstate").value_or("unknown")));

  Value mac;
  if (!exists(dir + "/address")) {
    log().warning("MAC address file not found for {}", name);
  } else {
    try {
      mac = strip(internal::read_file(dir + "/address"));
    } catch (const Exception& e) {
      log().warning("Failed to read MAC address for {}: {}", name, e.what());
    }
  }
  info.set("mac", mac);

  std::vector<std::string> ips;
  const std::string ip_out = commands_.output({"ip", "-o", "-f", "inet", "addr", "show", name});
  for (const auto& line : internal::split_lines(ip_out)) {
    auto fields = internal::split_whitespace(line);
    if (fields.size() >= 4) ips.push_back(fields[3].substr(0, fields[3].find('/')));
  }
  if (ip_out.empty()) log().warning("Failed to retrieve IP addresses for interface '{}'", name);
  info.set("ips", text_list(ips));

  std::optional<std::string> driver;
  char target[4096];
  ssize_t n = ::readlink((device + "/driver").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string link(target, static_cast<size_t>(n));
    driver = link.substr(link.rfind('/') + 1);
  }
  info.set("driver", driver ? *driver : "(unclaimed)");
  auto modalias = read_text(device + "/modalias");
  info.set("modalias", modalias ? Value(strip(*modalias)) : Value());
  info.set("loaded", driver && std::find(loaded.begin(), loaded.end(), *driver) != loaded.end());

  Value driver_log;
  if (driver) {
    const std::string needle = unicode_lower(*driver);
    std::vector<std::string> raw;
    for (const auto& line : internal::split_lines(commands_.output({"dmesg"})))
      if (contains_ignoring_case(line, needle)) raw.push_back(line);
    log().debug("Collected {} raw dmesg lines for driver '{}'", raw.size(), *driver);
    const std::string filtered =
        commands_.output({"dmesg", "--level=" + options_.levels.kernel_list, "--color=never"});
    std::vector<std::string> excerpt;
    if (filtered.empty()) {
      log().warning("Failed to collect excerpt dmesg; falling back to raw logs");
      excerpt = last_lines(raw, options_.excerpt_lines);
    } else {
      for (const auto& line : internal::split_lines(filtered))
        if (contains_ignoring_case(line, needle)) excerpt.push_back(line);
      excerpt = last_lines(std::move(excerpt), options_.excerpt_lines);
    }
    if (options_.raw_logs) write_text(log_dir() + "/dmesg-" + *driver + ".log", join(raw, "\n"));
    driver_log = text_list(excerpt);
  }
  info.set("driver_log", driver_log);
  return info;
}

std::string report_json(const Value& report) {
  coding::JsonOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  return coding::to_json_text(report, options);
}

}  // namespace zorv::bootapp::bootdebug
