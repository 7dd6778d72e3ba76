#include "service/client/session_credentials.h"

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "service/client/secrets.h"
#include "service/tls/certificates.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// The client certificate as the client keeps it: the key password only with
// a certificate, and only when not empty.
ClientCertificateFiles checked_client_cert(const ClientCertificateFiles& given) {
  if (given.key_password && !given.key_password->empty()) register_secret(*given.key_password);
  ClientCertificateFiles kept;
  if (!given.cert_file) return kept;
  kept.cert_file = given.cert_file;
  kept.key_file = given.key_file;
  log().info("Using client certificate file '{}' and key file '{}'", *kept.cert_file,
             kept.key_file.value_or(*kept.cert_file));
  if (given.key_password && !given.key_password->empty()) kept.key_password = given.key_password;
  log().debug("Trying to load private key");
  (void)load_key(kept.key_file.value_or(*kept.cert_file), kept.key_password);
  return kept;
}

}  // namespace

SessionCredentials::SessionCredentials(std::optional<std::string> username,
                                       std::optional<std::string> password,
                                       std::optional<std::string> totp,
                                       const ClientCertificateFiles& client_cert)
    : client_cert_(checked_client_cert(client_cert)) {
  set_username(std::move(username));
  set_password(std::move(password));
  set_totp(std::move(totp));
}

std::optional<std::string> SessionCredentials::username() const {
  MutexLock lock(mutex_);
  return username_;
}

void SessionCredentials::set_username(std::optional<std::string> username) {
  MutexLock lock(mutex_);
  username_ = std::move(username);
}

std::optional<std::string> SessionCredentials::password() const {
  MutexLock lock(mutex_);
  return password_;
}

void SessionCredentials::set_password(std::optional<std::string> password) {
  if (password && !password->empty()) register_secret(*password);
  MutexLock lock(mutex_);
  password_ = std::move(password);
}

std::optional<std::string> SessionCredentials::totp() const {
  MutexLock lock(mutex_);
  return totp_;
}

void SessionCredentials::set_totp(std::optional<std::string> totp) {
  if (totp && totp->empty()) totp.reset();
  if (totp) register_secret(*totp);
  MutexLock lock(mutex_);
  totp_ = std::move(totp);
}

std::optional<std::pair<std::string, std::string>> SessionCredentials::basic_auth() const {
  MutexLock lock(mutex_);
  if (!username_ && !password_) return std::nullopt;
  return std::make_pair(username_.value_or(""), password_.value_or(""));
}

std::optional<std::string> SessionCredentials::session_cookie() const {
  MutexLock lock(mutex_);
  if (cookies_.empty()) return std::nullopt;
  return cookies_.back().first + "=" + cookies_.back().second;
}

void SessionCredentials::set_session_cookie(const std::optional<std::string>& cookie) {
  {
    MutexLock lock(mutex_);
    cookies_.clear();
  }
  if (!cookie || cookie->empty()) return;
  auto eq = cookie->find('=');
  // The value is a secret before it is ever logged.
  if (eq != std::string::npos && eq + 1 < cookie->size()) register_secret(cookie->substr(eq + 1));
  log().secret("Setting session cookie: {}", *cookie);
  if (eq == std::string::npos) throw ValueError("Invalid session cookie, <name>=<value> is needed");
  MutexLock lock(mutex_);
  cookies_.emplace_back(cookie->substr(0, eq), cookie->substr(eq + 1));
}

void SessionCredentials::store_cookies(const Headers& headers) {
  for (const auto& line : headers.get_all("Set-Cookie")) {
    std::string pair = line.substr(0, line.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!value.empty()) register_secret(value);
    MutexLock lock(mutex_);
    bool found = false;
    for (auto& c : cookies_)
      if (c.first == name) {
        c.second = value;
        found = true;
      }
    if (!found) cookies_.emplace_back(name, value);
  }
}

std::string SessionCredentials::cookie_header() const {
  MutexLock lock(mutex_);
  std::string out;
  for (const auto& [n, v] : cookies_) out += (out.empty() ? "" : "; ") + n + "=" + v;
  return out;
}

std::optional<std::string> SessionCredentials::last_of_several_cookies() const {
  MutexLock lock(mutex_);
  if (cookies_.size() < 2) return std::nullopt;
  return cookies_.back().first + "=" + cookies_.back().second;
}

std::optional<ClientCertificate> SessionCredentials::client_certificate() const {
  if (!client_cert_.cert_file) return std::nullopt;
  return ClientCertificate{*client_cert_.cert_file, client_cert_.key_file.value_or(""),
                           client_cert_.key_password};
}

}  // namespace zorv::service
