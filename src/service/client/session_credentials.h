// The credentials of a service client: username, password and one-time code
// (changeable by scripts at any time), the session cookies the service sets,
// and the client certificate fixed at construction. Every secret is
// registered with the log filter before it is stored. Safe to call from any
// thread; its lock is a leaf (nothing else is taken or called while held).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/threads/mutex.h"
#include "service/http/http_transport.h"

namespace zorv::service {

struct ClientCertificateFiles {
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;  // none: the key is in cert_file
  std::optional<std::string> key_password;
};

class SessionCredentials {
 public:
  // Loads the client key once to check it: throws when it cannot be read.
  SessionCredentials(std::optional<std::string> username, std::optional<std::string> password,
                     std::optional<std::string> totp, const ClientCertificateFiles& client_cert);
  SessionCredentials(const SessionCredentials&) = delete;
  SessionCredentials& operator=(const SessionCredentials&) = delete;

  std::optional<std::string> username() const;
  void set_username(std::optional<std::string> username);
  std::optional<std::string> password() const;
  void set_password(std::optional<std::string> password);
  std::optional<std::string> totp() const;
  void set_totp(std::optional<std::string> totp);  // an empty code is none
  // User and password for the Authorization header; none when neither is set.
  std::optional<std::pair<std::string, std::string>> basic_auth() const;

  // The last cookie as "name=value"; none when no cookie is stored.
  std::optional<std::string> session_cookie() const;
  // Replaces all cookies by `cookie` ("name=value"); none or empty clears
  // them. Throws ValueError without '='.
  void set_session_cookie(const std::optional<std::string>& cookie);
  // Takes the cookies of the Set-Cookie headers of a response.
  void store_cookies(const Headers& headers);
  // The Cookie header of a request; empty without cookies.
  std::string cookie_header() const;
  // The last cookie as "name=value" when more than one is stored.
  std::optional<std::string> last_of_several_cookies() const;

  const std::optional<std::string>& client_cert_file() const { return client_cert_.cert_file; }
  const std::optional<std::string>& client_key_file() const { return client_cert_.key_file; }
  const std::optional<std::string>& client_key_password() const {
    return client_cert_.key_password;
  }
  // For a request; none without a client certificate.
  std::optional<ClientCertificate> client_certificate() const;

 private:
  const ClientCertificateFiles client_cert_;  // init-only

  mutable Mutex mutex_;
  std::optional<std::string> username_ ZORV_GUARDED_BY(mutex_);
  std::optional<std::string> password_ ZORV_GUARDED_BY(mutex_);
  std::optional<std::string> totp_ ZORV_GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, std::string>> cookies_ ZORV_GUARDED_BY(mutex_);
};

}  // namespace zorv::service
