#include "foundation/process/proxy_environment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "foundation/errors.h"
#include "foundation/internal/log_secrets.h"
#include "foundation/logging/logger.h"
#include "foundation/process/child_process.h"
#include "foundation/process/environment.h"
#include "foundation/system_paths.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "foundation/value.h"

namespace zorv {

namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// The two variables through which the HTTP client's CA bundle could be
// replaced behind the service client's back.
constexpr const char* kCaBundleVariables[] = {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"};

// repr() of an optional text with any password in it masked.
std::string shown(const std::optional<std::string>& value) {
  if (!value) return "None";
  return Value(mask_url_password(*value)).repr();
}

std::string with_scheme(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  log().debug("Adding schema '{}://' to form proxy url from host '{}'", "http",
              mask_url_password(url));
  return "http://" + url;
}

void register_proxy_password(const std::string& url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto at = url.find('@', start);
  auto slash = url.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return;
  auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return;
  internal::register_log_secret(url.substr(colon + 1, at - colon - 1));
}

}  // namespace

std::string mask_url_password(const std::string& url) {
  auto scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  auto at = url.rfind('@', end);
  if (at == std::string::npos || at < start) return url;
  auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

void register_environment_proxy_passwords() {
  for (const auto& [name, value] : environment_copy()) {
    std::string lower = ascii_lower(name);
    if (lower.ends_with("_proxy") && lower != "no_proxy") register_proxy_password(value);
  }
}

const std::vector<std::string>& default_no_proxy_addresses() {
  static const std::vector<std::string> addresses = {"::1", "127.0.0.1", "ip6-localhost",
                                                     "ip6-loopback", "localhost"};
  return addresses;
}

void update_environment_from_config_files(const std::optional<std::vector<std::string>>& files) {
  std::vector<std::string> paths =
      files ? *files
            : std::vector<std::string>{system_path(SystemPath::kEtcEnvironment),
                                       system_path(SystemPath::kSysconfigProxy),
                                       system_path(SystemPath::kEtcDefault)};
  for (const auto& path : paths) {
    if (!internal::is_regular_file(path)) continue;
    log().debug("Updating environment from {}", path);
    std::string text = internal::read_file(path);
    check_utf8(text);
    for (const auto& raw : internal::split_lines(text)) {
      std::string_view line = ascii_strip(raw);
      if (line.empty() || line.front() == '#' || line.find('=') == std::string_view::npos) continue;
      auto eq = line.find('=');
      std::string_view key = ascii_strip(line.substr(0, eq));
      if (key.starts_with("export") && (key.size() == 6 || key[6] == ' ' || key[6] == '\t')) {
        key = ascii_strip(key.substr(6));
      }
      std::string name = ascii_lower(key);
      std::string value(strip_chars(line.substr(eq + 1), " \t\"'"));
      if (value.empty() || (name != "http_proxy" && name != "https_proxy" && name != "no_proxy")) {
        continue;
      }
      auto current = get_environment_variable(name);
      if (current && !current->empty()) continue;
      if (name != "no_proxy") register_proxy_password(value);
      set_environment_variable(name, value);
    }
  }
}

void prepare_proxy_environment(const std::string& hostname,
                               const std::optional<std::string>& proxy_url,
                               const std::optional<std::vector<std::string>>& no_proxy_addresses,
                               HttpSession* session) {
  for (const char* name : kCaBundleVariables) unset_environment_variable(name);
  const std::vector<std::string>& exempt =
      no_proxy_addresses ? *no_proxy_addresses : default_no_proxy_addresses();

  if (!proxy_url || proxy_url->empty()) {
    set_environment_variable("no_proxy", "*");
    log().info("Using proxy settings: http_proxy={}, https_proxy={}, no_proxy={}",
               shown(get_environment_variable("http_proxy")),
               shown(get_environment_variable("https_proxy")), shown("*"));
    return;
  }

  try {
    update_environment_from_config_files();
  } catch (const std::exception& e) {
    log().error("Failed to update environment from config files: {}", e.what());
  }
  log().debug(
      "Current proxy related environment variables: http_proxy={}, https_proxy={}, no_proxy={}",
      mask_url_password(get_environment_variable("http_proxy").value_or("None")),
      mask_url_password(get_environment_variable("https_proxy").value_or("None")),
      get_environment_variable("no_proxy").value_or("None"));

  std::vector<std::string> no_proxy;
  std::string current = get_environment_variable("no_proxy").value_or("");
  size_t start = 0;
  while (start <= current.size()) {
    size_t end = current.find(',', start);
    if (end == std::string::npos) end = current.size();
    std::string entry(ascii_strip(std::string_view(current).substr(start, end - start)));
    if (!entry.empty()) no_proxy.push_back(entry);
    start = end + 1;
  }

  std::optional<std::string> explicit_url;
  if (ascii_lower(*proxy_url) == "system") {
    for (const char* name : {"http_proxy", "https_proxy"}) {
      auto value = get_environment_variable(name);
      if (!value || value->empty()) continue;
      register_proxy_password(*value);
      set_environment_variable(name, with_scheme(*value));
    }
    if (!(no_proxy.size() == 1 && no_proxy[0] == "*")) {
      no_proxy.insert(no_proxy.end(), exempt.begin(), exempt.end());
    }
  } else {
    explicit_url = with_scheme(*proxy_url);
    register_proxy_password(*explicit_url);
    if (std::find(exempt.begin(), exempt.end(), hostname) != exempt.end()) {
      log().info("Not using proxy for address {}", hostname);
    } else {
      if (session != nullptr) {
        session->proxies["http"] = *explicit_url;
        session->proxies["https"] = *explicit_url;
      }
      unset_environment_variable("http_proxy");
      unset_environment_variable("https_proxy");
    }
    no_proxy = exempt;
  }

  std::vector<std::string> distinct;
  for (auto& entry : no_proxy) {
    if (std::find(distinct.begin(), distinct.end(), entry) == distinct.end())
      distinct.push_back(entry);
  }
  std::string joined = fmt::format("{}", fmt::join(distinct, ","));
  set_environment_variable("no_proxy", joined);

  if (explicit_url) {
    log().info("Using proxy settings: http_proxy={}, https_proxy={}, no_proxy={}",
               shown(explicit_url), shown(explicit_url), shown(joined));
  } else {
    log().info("Using proxy settings: http_proxy={}, https_proxy={}, no_proxy={}",
               shown(get_environment_variable("http_proxy")),
               shown(get_environment_variable("https_proxy")), shown(joined));
  }
}

CompletedCommand execute(const std::vector<std::string>& cmd,
                         const std::vector<int>& allow_exit_codes) {
  std::vector<Value> items(cmd.begin(), cmd.end());
  std::string shown_cmd = Value(items).repr();
  log().info("Executing: {}", shown_cmd);
  if (cmd.empty()) throw ValueError("empty command");
  ChildResult result;
  try {
    result = run_child(cmd);
  } catch (const OSError& e) {
    if (e.error_number() == ENOENT || e.error_number() == EACCES) {
      throw RuntimeError(fmt::format("Command '{}' not found", cmd[0]));
    }
    throw;
  }
  check_utf8(result.err);
  check_utf8(result.out);
  std::string output = result.err + result.out;
  log().debug("Command {} output: {}", shown_cmd, output);
  std::vector<int> allowed = allow_exit_codes.empty() ? std::vector<int>{0} : allow_exit_codes;
  bool any = std::find(allowed.begin(), allowed.end(), kAnyExitCode) != allowed.end();
  if (!any && std::find(allowed.begin(), allowed.end(), result.exit_code) == allowed.end()) {
    throw RuntimeError(fmt::format("Command failed: {} - {}", result.exit_code, output));
  }
  return {cmd, result.exit_code, std::move(result.out), std::move(result.err)};
}

}  // namespace zorv
