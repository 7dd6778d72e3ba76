// User authentication against an LDAP directory (OpenLDAP or Active
// Directory): a simple bind as the user, then the user's groups from a group
// search (names lower-cased). One object serves one login: it owns the bound
// connection between `authenticate` and `get_groupnames` and unbinds it when
// discarded; the access layer asks the configured module for a fresh
// instance per login. Not for concurrent use.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "backend/access_control.h"

typedef struct ldap LDAP;

namespace zorv::backend {

// What the main configuration does not say: group names and TLS details.
struct LdapSettings {
  // The main configuration's administrator group and read-only groups when
  // not given.
  std::optional<std::string> admin_group;
  std::optional<std::set<std::string>> read_only_groups;
  // CA certificates for "ldaps"; the system's trust settings when empty.
  std::string ca_cert_file;
  // The server certificate of "ldaps" is verified unless this is false.
  bool verify_server_cert = true;
  // Bound on connecting and on each operation, in seconds.
  int timeout = 30;
};

class LDAPAuthentication : public AuthModule {
 public:
  // `ldap_url`: "ldap://host[:port]/<base DN>" or "ldaps://...". The bind
  // user template may hold "{username}" and "{base}"; by default
  // "{username}@<realm>", the realm being the base DN's component values
  // joined by "." (or the host without base DN). ValueError for a URL of
  // another form. A plain "ldap://" URL is logged as a warning: the password
  // travels in clear.
  explicit LDAPAuthentication(const std::string& ldap_url,
                              const std::optional<std::string>& bind_user = std::nullopt,
                              const std::optional<std::string>& group_filter = std::nullopt,
                              LdapSettings settings = {});
  ~LDAPAuthentication() override;
  LDAPAuthentication(const LDAPAuthentication&) = delete;
  LDAPAuthentication& operator=(const LDAPAuthentication&) = delete;

  // "ldaps://" or "ldap://", the host and ":port" when the URL has one.
  std::string server_url() const;
  const std::string& host() const { return host_; }
  const std::optional<int>& port() const { return port_; }
  const std::string& base_dn() const { return base_dn_; }
  const std::string& bind_user() const { return bind_user_; }
  // The template filled for one user (the name escaped for a DN value).
  std::string bind_name(const std::string& username) const;

  std::shared_ptr<AuthModule> get_instance() override;
  // BackendAuthenticationError "LDAP authentication failed for user '{username}': {err}".
  void authenticate(const std::string& username, const std::string& password) override;
  // On the object that authenticated the user; raises when not connected or
  // when the user is not found.
  std::set<std::string> get_groupnames(const std::string& username) override;
  std::string get_admin_groupname() const override { return admin_group_; }
  std::set<std::string> get_read_only_groupnames() const override { return read_only_; }

 private:
  void disconnect();

  std::string url_;
  std::string host_;
  std::optional<int> port_;
  bool tls_ = false;
  std::string base_dn_;
  std::string bind_user_;
  std::optional<std::string> group_filter_;
  LdapSettings settings_;
  std::string admin_group_;
  std::set<std::string> read_only_;
  LDAP* connection_ = nullptr;
};

// RFC 4514 escaping of an attribute value inside a distinguished name, and
// RFC 4515 escaping of a value inside a search filter.
std::string escape_dn_value(const std::string& value);
std::string escape_filter_value(const std::string& value);

// The module the access layer uses when none is given: LDAP when the main
// configuration file has an ldap_auth section with an ldap_url, else PAM
// with `pam_service`. Read-only groups come from the file's groups section.
AuthModulePtr chooseDefaultAuthModule(const std::optional<std::string>& pam_service,
                                      const std::string& main_config_file);

}  // namespace zorv::backend
