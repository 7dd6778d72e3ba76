// The fetch of the service's CA certificates into the per-service trust file.
#include <fmt/format.h>

#include "foundation/logging/logger.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

}  // namespace

void ServiceClient::fetch_ca_certs(bool skip_verify, bool force_write_ca_cert_file) {
  TlsVerify verify = skip_verify ? TlsVerify::off() : session_verify();
  log().info("Fetching zorv CA from service (verify={})", verify.describe());
  std::string pem_name =
      server_version().at_least(MIN_VERSION_CA_CERTS) ? "ca-certs.pem" : "zorv-ca-cert.pem";
  RequestOptions o;
  o.connect_timeout = config_.connect_timeout;
  o.read_timeout = 5;
  o.verify = verify;
  HttpRequest req = prepare("GET", "/ssl/" + pem_name, o);
  auto result = transport_->perform(req);
  if (auto* f = std::get_if<TransportFailure>(&result))
    throw ZorvServiceError(fmt::format("Failed to fetch {}: {}", pem_name, f->text));
  auto& resp = std::get<HttpResponse>(result);
  if (resp.status >= 400)
    throw ZorvServiceError(fmt::format("Failed to fetch {}: {} {} for url: {}", pem_name,
                                       resp.status, resp.reason, req.url));
  auto certs = certs_from_pem(resp.body);
  if (certs.empty())
    throw ZorvServiceError(
        fmt::format("Failed to fetch {}: No certificates in response", pem_name));
  if (has_flag(config_.verify, ServiceVerificationFlags::QEL_ZORV_CA))
    certs.push_back(builtin_ca());
  write_ca_cert_file(certs, force_write_ca_cert_file);
}

}  // namespace zorv::service
