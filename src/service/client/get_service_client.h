// Building a service client for the local server installation from its
// configuration file: address, credentials, CA file, verification and the
// daemon's certificate as client certificate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/client/service_client.h"

namespace zorv {
class ZorvConfig;
}

namespace zorv::service {

struct GetServiceClientOptions {
  std::optional<std::string> address;
  std::optional<std::string> username, password, totp;
  std::optional<std::string> client_cert_file, client_key_file, client_key_password;
  std::optional<std::string> ca_cert_file;
  std::vector<std::string> verify;  // empty: zorv_ca
  std::optional<bool> client_cert_auth;
  bool auto_connect = true;
  bool sso = false;
  std::optional<std::string> session_cookie;
  long session_lifetime = 150;
  std::optional<std::string> proxy_url = "system";
  std::optional<std::string> user_agent;
  double connect_timeout = 10;
  double max_time_diff = 0;
  bool jsonrpc_create_objects = true;
  bool jsonrpc_create_methods = true;
  // The service's own CA file (tests point it elsewhere).
  std::string zorv_ca_cert_file = kZorvCaCertFile;
};

// `config` is the process's configuration (read without upgrading) when null.
std::shared_ptr<ServiceClient> get_service_client(GetServiceClientOptions options,
                                                  ZorvConfig* config = nullptr,
                                                  ClientHooks hooks = default_client_hooks());

}  // namespace zorv::service
