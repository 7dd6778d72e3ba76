#include "service/client/get_service_client.h"

#include <errno.h>
#include <fmt/format.h>

#include <filesystem>

#include "foundation/logging/logger.h"
#include "foundation/server_config/server_discovery.h"
#include "foundation/server_config/zorv_config.h"
#include "service/client/address.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string config_text(ZorvConfig& config, const char* category, const char* key) {
  Value v = config.get(category, std::string(key));
  return v.is_string() ? v.as_string() : (v.is_null() ? "" : v.str());
}

bool is_file(const std::optional<std::string>& path) {
  std::error_code ec;
  return path && !path->empty() && std::filesystem::is_regular_file(*path, ec);
}

}  // namespace

std::shared_ptr<ServiceClient> get_service_client(GetServiceClientOptions options,
                                                  ZorvConfig* config, ClientHooks hooks) {
  ZorvConfig& cfg = config ? *config : ZorvConfig::instance(/*upgrade_config=*/false);
  ServiceClientOptions& o = options.client;
  if (!o.user_agent)
    o.user_agent =
        fmt::format("service-client/{}/{}", kLibraryVersion, program_invocation_short_name);
  std::string service_url = config_text(cfg, "service", "url");
  if (!service_url.empty()) service_url = normalize_service_address(service_url).first;
  std::string address = !o.address.empty() && !o.address.front().empty()
                            ? normalize_service_address(o.address.front()).first
                            : service_url;
  if (o.verify.empty()) o.verify = {"zorv_ca"};
  std::optional<bool>& client_cert_auth = options.client_cert_auth;
  const std::string& zorv_ca_cert_file = options.zorv_ca_cert_file;
  std::string role = config_text(cfg, "host", "server-role");
  if ((role == "configserver" || role == "depotserver") && !address.empty() &&
      (address == service_url || is_local_address(address))) {
    if (!o.ca_cert_file && std::filesystem::exists(zorv_ca_cert_file))
      o.ca_cert_file = zorv_ca_cert_file;
    if (!(o.verify.size() == 1 && o.verify[0] == "accept_all") &&
        o.ca_cert_file == zorv_ca_cert_file)
      o.verify = {"strict_check"};
    if (!client_cert_auth) client_cert_auth = true;
  }
  if (o.client_key_file && o.ca_cert_file && !client_cert_auth) client_cert_auth = true;
  if (client_cert_auth.value_or(false) && !(o.client_cert_file && o.client_key_file)) {
    Map daemon = get_zorvconfd_config(
        Map{{"ssl_server_key", ""}, {"ssl_server_cert", ""}, {"ssl_server_key_passphrase", ""}});
    log().debug("zorvconfd config: {}", Value(daemon).repr());
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      const Value* v = daemon.get(key);
      if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
      return v->as_string();
    };
    auto key = text_of("ssl_server_key"), cert = text_of("ssl_server_cert");
    if (is_file(key) && is_file(cert)) {
      o.client_key_file = key;
      o.client_cert_file = cert;
      o.client_key_password = text_of("ssl_server_key_passphrase");
    }
  }
  o.address.clear();
  if (!address.empty()) o.address = {address};
  if (!o.username) o.username = config_text(cfg, "host", "id");
  if (!o.password) o.password = config_text(cfg, "host", "key");
  auto client = ServiceClient::create(std::move(o), std::move(hooks));
  if (options.auto_connect) {
    client->connect();
    log().info("Connected to {}", client->server_name());
  }
  return client;
}

}  // namespace zorv::service
