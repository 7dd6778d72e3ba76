// What a service client is built from (ServiceClientOptions, as callers and
// scripts give it) and the settings it derives from them once at
// construction (ServiceClientConfig, constant for the client's life and so
// readable from any thread without a lock).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/http/http_transport.h"
#include "service/tls/verification.h"

namespace zorv::service {

struct ServiceClientOptions {
  std::vector<std::string> address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> totp;
  bool sso = false;
  std::optional<std::string> client_cert_file;
  std::optional<std::string> client_key_file;
  std::optional<std::string> client_key_password;
  std::optional<std::string> ca_cert_file;
  std::vector<std::string> verify;  // texts; empty: strict_check
  std::optional<std::string> session_cookie;
  long session_lifetime = 150;
  std::optional<std::string> proxy_url = "system";
  std::optional<std::string> user_agent;
  double connect_timeout = 10.0;
  double max_time_diff = 0.0;
  bool jsonrpc_create_objects = false;
  bool jsonrpc_create_methods = false;
};

// The init-only settings. Addresses, credentials and cookies change after
// construction and live in the client's guarded parts instead.
struct ServiceClientConfig {
  // Throws ValueError for an unknown verification flag.
  static ServiceClientConfig from(const ServiceClientOptions& options);

  bool sso = false;
  std::vector<ServiceVerificationFlags> verify;
  std::optional<std::string> ca_cert_file;  // as given; none: derived from the address
  long session_lifetime = 150;
  std::optional<std::string> proxy_url;
  std::string user_agent;
  double connect_timeout = 10;
  double read_timeout = 60;
  double max_time_diff = 0;
  bool create_objects = false;
  bool create_methods = false;
  Headers default_headers;  // sent with every request
};

}  // namespace zorv::service
