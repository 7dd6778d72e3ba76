#include "foundation/system_facts/platform.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

struct DistributionCache {
  Mutex mutex;
  std::optional<std::vector<std::pair<std::string, std::string>>> os_release ZORV_GUARDED_BY(mutex);
  std::optional<bool> ucs ZORV_GUARDED_BY(mutex);
};

DistributionCache& cache() {
  static auto* c = new DistributionCache();
  return *c;
}

// The os-release entries, read once. A missing file raises each time it is
// asked for, as nothing was cached.
std::vector<std::pair<std::string, std::string>> os_release() {
  auto& c = cache();
  {
    MutexLock lock(c.mutex);
    if (c.os_release) return *c.os_release;
  }
  std::string path = system_path(SystemPath::kOsRelease);
  if (!internal::path_exists(path)) {
    std::string fallback = system_path(SystemPath::kOsReleaseFallback);
    if (internal::path_exists(fallback)) path = fallback;
  }
  std::string text = internal::read_file(path);
  check_utf8(text);
  auto entries = parse_os_release(text);
  MutexLock lock(c.mutex);
  c.os_release = entries;
  return entries;
}

std::optional<std::string> os_release_value(std::string_view key) {
  for (const auto& [k, v] : os_release()) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string required(std::string_view key) {
  auto value = os_release_value(key);
  if (!value) throw KeyError("'" + std::string(key) + "'");
  return *value;
}

bool meets(const std::set<std::string>& ids, std::initializer_list<std::string_view> family) {
  for (auto name : family) {
    if (ids.contains(std::string(name))) return true;
  }
  return false;
}

}  // namespace

namespace {
// One of the three names, chosen once: a pointer to a string literal.
std::atomic<const char*> platform_override{nullptr};
}  // namespace

const char* platform_name() {
  const char* name = platform_override.load();
  return name ? name : "linux";
}

void set_platform_name(std::string_view name) {
  if (name.empty()) {
    platform_override = nullptr;
  } else if (name == "linux" || name == "darwin") {
    // The Windows variants are not part of a POSIX build: no "windows".
    platform_override = name == "linux" ? "linux" : "darwin";
  } else {
    throw ValueError("Unknown platform name '" + std::string(name) + "'");
  }
}
bool is_linux() { return std::string_view(platform_name()) == "linux"; }
bool is_windows() { return std::string_view(platform_name()) == "windows"; }
bool is_macos() { return std::string_view(platform_name()) == "darwin"; }
bool is_unix() { return is_linux() || is_macos(); }
bool is_posix() { return is_unix(); }

bool is_ucs() {
  auto& c = cache();
  {
    MutexLock lock(c.mutex);
    if (c.ucs) return *c.ucs;
  }
  std::string path = system_path(SystemPath::kLsbRelease);
  bool result = false;
  if (internal::is_regular_file(path)) {
    std::string text = internal::read_file(path);
    check_utf8(text);
    result = text.find("Univention") != std::string::npos;
  }
  MutexLock lock(c.mutex);
  c.ucs = result;
  return result;
}

std::vector<std::pair<std::string, std::string>> parse_os_release(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& raw : internal::split_lines(text)) {
    std::string_view line = ascii_strip(raw);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(ascii_strip(line.substr(0, eq)));
    std::string_view rest = ascii_strip(line.substr(eq + 1));
    // Shell-style value: quoted parts lose their quotes, backslash escapes
    // inside double quotes and outside quotes keep the escaped character.
    std::string value;
    char quote = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (c == '\\' && quote != '\'' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (quote == 0 && c == '#') {
        break;
      } else {
        value += c;
      }
    }
    if (quote == 0) value = std::string(ascii_strip(value));
    bool replaced = false;
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(std::move(key), std::move(value));
  }
  return entries;
}

void reset_distribution_cache() {
  auto& c = cache();
  MutexLock lock(c.mutex);
  c.os_release.reset();
  c.ucs.reset();
}

std::string linux_distro_id() { return required("ID"); }
std::string linux_distro_version() { return required("VERSION"); }
std::string linux_distro_version_id() { return required("VERSION_ID"); }

std::set<std::string> linux_distro_id_like() {
  std::set<std::string> ids{linux_distro_id()};
  if (auto like = os_release_value("ID_LIKE")) {
    for (auto& word : internal::split_whitespace(*like)) ids.insert(std::move(word));
  }
  return ids;
}

bool linux_distro_id_like_contains(const std::vector<std::string>& search) {
  for (const auto& id : linux_distro_id_like()) {
    for (const auto& s : search) {
      if (id.find(s) != std::string::npos) return true;
    }
  }
  return false;
}

bool is_deb_based() { return meets(linux_distro_id_like(), {"debian", "ubuntu", "univention"}); }

bool is_rpm_based() {
  return meets(linux_distro_id_like(), {"ol", "amzn", "rhel", "sles", "rocky", "opensuse",
                                        "almalinux", "opensuse-leap", "opensuse-tumbleweed"});
}

bool is_pacman_based() { return meets(linux_distro_id_like(), {"arch", "manjaro"}); }

}  // namespace zorv
