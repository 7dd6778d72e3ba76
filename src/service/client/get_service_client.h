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

// The client's own options plus what decides them from the configuration.
// In `client`, the first address (none: the configured service URL), the
// username and password (none: the host's id and key) and the verification
// (empty: zorv_ca) are defaults the configuration may fill.
struct GetServiceClientOptions {
  GetServiceClientOptions() {
    client.jsonrpc_create_objects = true;
    client.jsonrpc_create_methods = true;
  }

  ServiceClientOptions client;
  std::optional<bool> client_cert_auth;
  bool auto_connect = true;
  // The service's own CA file (tests point it elsewhere).
  std::string zorv_ca_cert_file = kZorvCaCertFile;
};

// `config` is the process's configuration (read without upgrading) when null.
std::shared_ptr<ServiceClient> get_service_client(GetServiceClientOptions options,
                                                  ZorvConfig* config = nullptr,
                                                  ClientHooks hooks = default_client_hooks());

}  // namespace zorv::service
