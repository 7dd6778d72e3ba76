#include "backend/pam_authentication.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "formats/server_config_files.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/process/environment.h"
#include "foundation/text/unicode.h"

namespace zorv::backend {
namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

// Answers the first message of each call when it is a hidden prompt, with a
// copy PAM frees; every other message gets no answer.
int conversation(int count, const struct pam_message** messages, struct pam_response** responses,
                 void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  auto* answers =
      static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  if (messages[0]->msg_style == PAM_PROMPT_ECHO_OFF) {
    answers[0].resp = ::strdup(static_cast<const char*>(data));
    if (!answers[0].resp) {
      std::free(answers);
      return PAM_BUF_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

PAMAuthentication::PAMAuthentication(const std::optional<std::string>& pam_service,
                                     std::optional<std::string> admin_group,
                                     std::set<std::string> read_only_groups)
    : admin_group_(admin_group ? *admin_group : formats::ZORV_ADMIN_GROUP()),
      read_only_(std::move(read_only_groups)) {
  std::error_code ec;
  if (pam_service && !pam_service->empty()) {
    service_ = *pam_service;
  } else if (std::filesystem::exists("/etc/pam.d/zorv-auth", ec)) {
    service_ = "zorv-auth";
  } else {
    service_ = "common-auth";
  }
}

std::shared_ptr<AuthModule> PAMAuthentication::get_instance() {
  return std::make_shared<PAMAuthentication>(service_, admin_group_, read_only_);
}

void PAMAuthentication::authenticate(const std::string& username, const std::string& password) {
  log().trace("Attempting PAM authentication as user {} (service={})...", username, service_);
  for (const std::string* text : {&username, &password, static_cast<const std::string*>(&service_)})
    if (text->find('\0') != std::string::npos)
      throw ValueError("none of username, password, or service may contain NUL");
  if (password.empty())
    throw BackendAuthenticationError("PAM authentication failed for user '" + username +
                                     "': empty password");
  std::string secret = password;
  struct pam_conv conv = {conversation, secret.data()};
  pam_handle_t* handle = nullptr;
  int result = pam_start(service_.c_str(), username.c_str(), &conv, &handle);
  if (result != PAM_SUCCESS)
    throw BackendAuthenticationError("PAM authentication failed for user '" + username +
                                     "': pam_start() failed: " + pam_strerror(handle, result));
  std::string tty;
  if (auto display = get_environment_variable("DISPLAY")) {
    tty = *display;
  } else if (isatty(0)) {
    if (const char* name = ttyname(0)) tty = name;
  }
  if (!tty.empty()) {
    pam_set_item(handle, PAM_TTY, tty.c_str());
    pam_set_item(handle, PAM_XDISPLAY, tty.c_str());
  }
  result = pam_authenticate(handle, 0);
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, 0);
  if (result == PAM_SUCCESS) result = pam_setcred(handle, PAM_REINITIALIZE_CRED);
  std::string reason = pam_strerror(handle, result);
  pam_end(handle, result);
  explicit_bzero(secret.data(), secret.size());
  if (result != PAM_SUCCESS)
    throw BackendAuthenticationError("PAM authentication failed for user '" + username +
                                     "': " + reason);
  log().trace("PAM authentication successful.");
}

std::set<std::string> PAMAuthentication::get_groupnames(const std::string& username) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(username.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
    throw KeyError("getpwnam(): name not found: '" + username + "'");
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(username.c_str(), pw.pw_gid, groups.data(), &count) == -1)
    groups.resize(static_cast<size_t>(count));
  groups.resize(static_cast<size_t>(count));
  std::set<std::string> names;
  for (gid_t gid : groups) {
    struct group gr {};
    struct group* entry = nullptr;
    std::vector<char> gbuffer(16384);
    if (getgrgid_r(gid, &gr, gbuffer.data(), gbuffer.size(), &entry) != 0 || !entry) {
      log().warning("No group name found for gid {}", gid);
      continue;
    }
    names.insert(unicode_lower(entry->gr_name));
  }
  return names;
}

}  // namespace zorv::backend
