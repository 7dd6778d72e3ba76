// Single sign-on: the session is authenticated in the desktop's web browser.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/coding/json.h"
#include "foundation/logging/logger.h"
#include "foundation/process/environment.h"
#include "service/client/service_client.h"
#include "service/http/webdav.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

bool json_true(const std::string& body) {
  Value v = coding::json_decode(body);
  return v.is_bool() && v.as_bool();
}

}  // namespace

// The browser runs as the invoking user when root runs us through sudo. The
// URL is one argument of the list: no shell sees it.
void open_browser_default(const std::string& url) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    if (auto user = get_environment_variable("SUDO_USER"); user && !user->empty())
      argv = {"sudo", "-u", *user};
    else
      log().warning(
          "Could not get SUDO_USER environment variable, running as root and may not be allowed "
          "to open browser");
  }
  argv.push_back("xdg-open");
  argv.push_back(url);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  EnvironmentBlock environment(environment_copy());
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environment.data());
  if (rc != 0) throw OSError(rc, std::strerror(rc), argv[0]);
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

Response ServiceClient::single_sign_on(const TlsVerify& verify, const Headers& extra) {
  RequestOptions o;
  o.headers = extra;
  o.connect_timeout = config_.connect_timeout;
  o.read_timeout = config_.connect_timeout;
  o.verify = verify;
  o.allow_status_codes = std::vector<int>{200};
  std::optional<Response> last;
  bool authenticated = false;
  if (session_cookie()) {
    try {
      last = raw_request("GET", "/auth/authenticated", o);
      authenticated = json_true(last->content);
    } catch (const ZorvServiceAuthenticationError&) {
      authenticated = false;
    }
  }
  if (!authenticated) {
    set_session_cookie(std::nullopt);
    last = raw_request("GET", "/auth/session_id", o);
    Value id = coding::json_decode(last->content);
    std::string session_id = id.is_string() ? id.as_string() : id.str();
    std::string url = fmt::format("{}/auth/saml/login?session_id={}&redirect=close_window",
                                  base_url(), percent_encode_path(session_id));
    try {
      (hooks_.open_browser ? hooks_.open_browser : open_browser_default)(url);
    } catch (const std::exception& e) {
      throw ZorvServiceAuthenticationError(
          fmt::format("SSO failed: failed to open browser: {}", e.what()));
    }
    RequestOptions wait;
    wait.connect_timeout = config_.connect_timeout;
    wait.read_timeout = 65;
    wait.verify = verify;
    wait.allow_status_codes = std::vector<int>{200};
    wait.data = R"({"wait_time": 60})";
    wait.headers = Headers();
    wait.headers->add("Content-Type", "application/json");
    last = raw_request("POST", "/auth/wait_authenticated", wait);
    if (!json_true(last->content)) throw ZorvServiceAuthenticationError("SSO failed");
  }
  return *last;
}

}  // namespace zorv::service
