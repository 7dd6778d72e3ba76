#include "foundation/server_config/server_discovery.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/internal/log_secrets.h"
#include "foundation/logging/logger.h"
#include "foundation/network/network_info.h"
#include "foundation/process/child_process.h"
#include "foundation/process/environment.h"
#include "foundation/server_config/zorv_config.h"
#include "foundation/system_paths.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/threads/mutex.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// Appended to the plain host name when nothing better names this server.
constexpr const char* kInternalPseudoDomain = "zorv.internal";

struct DiscoveryCache {
  Mutex mutex;
  std::optional<std::string> zorvconfd_user ZORV_GUARDED_BY(mutex);
  std::optional<Map> zorvconfd_config ZORV_GUARDED_BY(mutex);
};

DiscoveryCache& cache() {
  static auto* c = new DiscoveryCache();
  return *c;
}

std::string read_utf8(const std::string& path) {
  std::string text = internal::read_file(path);
  check_utf8(text);
  return text;
}

// The lines of a settings file (when it exists) that are not empty, not a
// comment and hold `separator`, split at its first occurrence.
std::vector<std::pair<std::string, std::string>> setting_lines(const std::string& path,
                                                               char separator) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!internal::path_exists(path)) return lines;
  for (const auto& raw : internal::split_lines(read_utf8(path))) {
    std::string_view line = ascii_strip(raw);
    if (line.empty() || line.front() == '#') continue;
    auto at = line.find(separator);
    if (at == std::string_view::npos) continue;
    lines.emplace_back(line.substr(0, at), line.substr(at + 1));
  }
  return lines;
}

std::string text_entry(const Map& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr || v->is_null()) return "";
  return v->is_string() ? v->as_string() : v->str();
}

std::string required_entry(const Map& map, std::string_view key, const std::string& path) {
  const Value* v = map.get(key);
  if (v == nullptr) throw KeyError(fmt::format("'{}' missing in {}", key, path));
  return v->is_string() ? v->as_string() : v->str();
}

// Host part of a URL ("https://Host:4447/rpc"): scheme, lower-cased host and port.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<int> port;
};

UrlParts split_url(const std::string& url) {
  UrlParts parts;
  auto scheme_end = url.find("://");
  parts.scheme = url.substr(0, scheme_end);
  std::string rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    parts.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      port = rest.substr(close + 2);
    }
  } else {
    auto colon = rest.rfind(':');
    parts.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  parts.host = ascii_lower(parts.host);
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      throw ValueError(
          fmt::format("Port could not be cast to integer value as {}", Value(port).repr()));
    }
    parts.port = std::stoi(port);
  }
  return parts;
}

}  // namespace

void reset_server_discovery_cache() {
  auto& c = cache();
  MutexLock lock(c.mutex);
  c.zorvconfd_user.reset();
  c.zorvconfd_config.reset();
}

std::string get_zorvconfd_user() {
  auto& c = cache();
  {
    MutexLock lock(c.mutex);
    if (c.zorvconfd_user) return *c.zorvconfd_user;
  }
  std::string user = DEFAULT_ZORVCONFD_USER;
  std::string path = system_path(SystemPath::kZorvconfdConf);
  for (const auto& [name, value] : setting_lines(path, '=')) {
    if (ascii_strip(name) == "run-as-user") {
      user = std::string(ascii_strip(value));
      break;
    }
  }
  MutexLock lock(c.mutex);
  c.zorvconfd_user = user;
  return user;
}

Map read_backend_config_file(const std::string& path) {
  if (!internal::path_exists(path)) return {};
  std::string text = read_utf8(path);
  // The last top-level "config = <literal>" statement counts, as it would
  // when the file ran; the literal is only read.
  std::optional<Value> config;
  size_t line_start = 0;
  while (line_start < text.size()) {
    std::string_view rest = std::string_view(text).substr(line_start);
    if (rest.starts_with("config")) {
      size_t i = 6;
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      if (i < rest.size() && rest[i] == '=' && (i + 1 >= rest.size() || rest[i + 1] != '=')) {
        size_t used = 0;
        try {
          config = parse_python_literal_prefix(rest.substr(i + 1), &used);
        } catch (const ValueError&) {
          rethrow_with_context(fmt::format("Failed to read {}", path));
        }
      }
    }
    size_t next = text.find('\n', line_start);
    if (next == std::string::npos) break;
    line_start = next + 1;
  }
  if (!config) throw ValueError(fmt::format("No 'config' assignment in {}", path));
  if (!config->is_map()) throw ValueError(fmt::format("'config' in {} is not a map", path));
  for (const auto& [key, value] : config->as_map()) {
    if (key == "password" && value.is_string()) internal::register_log_secret(value.as_string());
  }
  return config->as_map();
}

std::string get_role() {
  std::string path = system_path(SystemPath::kDispatchConf);
  for (const auto& [name, value] : setting_lines(path, ':')) {
    if (value.find("jsonrpc") != std::string::npos) return "depotserver";
  }
  return "configserver";
}

std::string get_host_id(const std::string& server_role) {
  if (server_role == "depotserver") {
    Map config = read_backend_config_file(system_path(SystemPath::kJsonrpcConf));
    std::string username = text_entry(config, "username");
    if (!username.empty()) return username;
  } else {
    try {
      std::string path = system_path(SystemPath::kGlobalConf);
      for (const auto& raw : internal::split_lines(read_utf8(path))) {
        std::string_view line = raw;
        if (!line.starts_with("hostname")) continue;
        line.remove_prefix(8);
        line = ascii_strip(line);
        if (line.empty() || line.front() != '=') continue;
        auto words = internal::split_whitespace(line.substr(1));
        if (words.empty()) continue;
        return forceFqdn(Value(words[0]));
      }
    } catch (const std::exception&) {
      // Any failure here leaves the next source to answer.
    }
    try {
      auto id = get_environment_variable("ZORV_HOST_ID");
      if (!id) id = get_environment_variable("ZORV_HOSTNAME");
      if (id) return forceFqdn(Value(*id));
    } catch (const ValueError&) {
    }
  }
  try {
    return get_fqdn();
  } catch (const std::exception&) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return fmt::format("{}.{}", host, kInternalPseudoDomain);
  }
}

std::string get_host_key(const std::string& server_role) {
  if (server_role == "depotserver") {
    Map config = read_backend_config_file(system_path(SystemPath::kJsonrpcConf));
    return text_entry(config, "password");
  }
  std::string path = system_path(SystemPath::kMysqlConf);
  Map config = read_backend_config_file(path);
  if (config.empty()) return "";
  std::string address = required_entry(config, "address", path);
  std::string database = required_entry(config, "database", path);
  std::string username = required_entry(config, "username", path);
  std::string password = required_entry(config, "password", path);
  internal::register_log_secret(password);
  std::string host = address.find("://") != std::string::npos ? split_url(address).host : address;
  ChildOptions options;
  // Credentials travel on stdin, never on the command line.
  options.input = fmt::format("[client]\nuser={}\npassword={}\n", username, password);
  options.timeout = 5.0;
  ChildResult result;
  try {
    result =
        run_child({"mysql", "--defaults-file=/dev/stdin", "--skip-column-names", "-h", host, "-D",
                   database, "-e", "SELECT zorvHostKey FROM HOST WHERE type='ZorvConfigserver';"},
                  options);
  } catch (const OSError& e) {
    log().debug("Failed to run mysql: {}", e.what());
    return "";
  }
  if (result.timed_out || result.exit_code != 0) return "";
  std::string key(ascii_strip(result.out));
  internal::register_log_secret(key);
  return key;
}

std::string get_service_url(const std::string& server_role) {
  if (server_role != "depotserver") return "https://localhost:4447";
  Map config = read_backend_config_file(system_path(SystemPath::kJsonrpcConf));
  std::string address = text_entry(config, "address");
  if (address.empty()) return "";
  if (address.find("://") == std::string::npos) address = "https://" + address;
  UrlParts parts = split_url(address);
  std::string host =
      parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  return fmt::format("{}://{}:{}", parts.scheme, host, parts.port.value_or(4447));
}

Map get_zorvconfd_config(const std::optional<Map>& template_map, bool ignore_error) {
  Map result = template_map.value_or(Map());
  try {
    std::optional<Map> settings;
    {
      MutexLock lock(cache().mutex);
      settings = cache().zorvconfd_config;
    }
    if (!settings) {
      ChildResult run = run_child({"zorvconfd", "get-config"});
      if (run.exit_code != 0) {
        throw RuntimeError(
            fmt::format("Command '['zorvconfd', 'get-config']' returned non-zero "
                        "exit status {}.",
                        run.exit_code));
      }
      check_utf8(run.out);
      Value parsed = coding::json_decode(run.out);
      if (!parsed.is_map()) throw ValueError("zorvconfd get-config did not give a map");
      settings = parsed.as_map();
      MutexLock lock(cache().mutex);
      cache().zorvconfd_config = settings;
    }
    for (const auto& [name, value] : *settings) {
      if (name.find("passphrase") != std::string::npos ||
          name.find("password") != std::string::npos ||
          name.find("private_key") != std::string::npos) {
        internal::register_log_secret(value.is_string() ? value.as_string() : value.str());
      }
      if (!template_map || template_map->contains(name)) result.set(name, value);
    }
  } catch (const std::exception& e) {
    if (!ignore_error) throw;
    log().debug("Failed to get zorvconfd config {}", e.what());
  }
  return result;
}

}  // namespace zorv
