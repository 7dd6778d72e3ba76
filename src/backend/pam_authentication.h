// User authentication through the Linux PAM stack, with the user's groups
// from the system group database (names lower-cased).
#pragma once

#include <optional>
#include <set>
#include <string>

#include "backend/access_control.h"

namespace zorv::backend {

class PAMAuthentication : public AuthModule {
 public:
  // The given service, else "zorv-auth" when /etc/pam.d/zorv-auth exists,
  // else "common-auth". `admin_group` and `read_only_groups` default to the
  // main configuration's administrator group and to none.
  explicit PAMAuthentication(const std::optional<std::string>& pam_service = std::nullopt,
                             std::optional<std::string> admin_group = std::nullopt,
                             std::set<std::string> read_only_groups = {});

  const std::string& service() const { return service_; }
  std::shared_ptr<AuthModule> get_instance() override;
  // BackendAuthenticationError "PAM authentication failed for user '{username}': {err}".
  void authenticate(const std::string& username, const std::string& password) override;
  std::set<std::string> get_groupnames(const std::string& username) override;
  std::string get_admin_groupname() const override { return admin_group_; }
  std::set<std::string> get_read_only_groupnames() const override { return read_only_; }

 private:
  std::string service_;
  std::string admin_group_;
  std::set<std::string> read_only_;
};

}  // namespace zorv::backend
