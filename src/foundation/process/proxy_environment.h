// Proxy set-up of the process environment (http_proxy, https_proxy, no_proxy)
// and the common library's command runner. The proxy set-up writes the
// process environment (through the environment lock); run it on the thread
// that owns the connection set-up, before other threads start children.
#pragma once

#include <climits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv {

// The proxy map of an HTTP session: scheme ("http", "https") to proxy URL.
struct HttpSession {
  std::map<std::string, std::string> proxies;
};

// The exempt addresses used when the caller gives none.
const std::vector<std::string>& default_no_proxy_addresses();

// Copies http_proxy, https_proxy and no_proxy from the files (default: the
// system proxy files) into the environment where not set yet.
void update_environment_from_config_files(
    const std::optional<std::vector<std::string>>& files = std::nullopt);

// `proxy_url`: "system" (any case), an explicit proxy URL, or empty/none for
// no proxy. Changes `session`'s proxies only with an explicit URL.
void prepare_proxy_environment(
    const std::string& hostname, const std::optional<std::string>& proxy_url = "system",
    const std::optional<std::vector<std::string>>& no_proxy_addresses = std::nullopt,
    HttpSession* session = nullptr);

// Registers with the secret filter the password in the user part of every
// proxy URL of the process environment (variables named "*_proxy" in any
// case, no_proxy aside), so that a listing of the environment in a log shows
// none of them.
void register_environment_proxy_passwords();

// `url` with the password of its user part replaced by "***", for logs.
std::string mask_url_password(const std::string& url);

// The common library's command runner.
constexpr int kAnyExitCode = INT_MIN;  // in allow_exit_codes: any code is fine
struct CompletedCommand {
  std::vector<std::string> args;
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
};
// Runs `cmd` without a shell. Throws RuntimeError("Command failed: <code> -
// <stderr+stdout>") for a code outside `allow_exit_codes` (only 0 when empty),
// RuntimeError("Command '<prog>' not found"), and ValueError when the output
// is not UTF-8.
CompletedCommand execute(const std::vector<std::string>& cmd,
                         const std::vector<int>& allow_exit_codes = {});

}  // namespace zorv
