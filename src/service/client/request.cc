// The request primitive: session settings, accepted statuses, the one TLS
// retry, the mapping of failures to the service errors and the 503 window.
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "foundation/coding/compression.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"
#include "service/client/address.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

const std::vector<int> kDefaultStatuses = {200, 201, 202, 203, 204, 206, 207, 208};

// requests' wording of a failed status, e.g. "404 Client Error: Not Found for url: ...".
std::string status_text(int status, const std::string& reason, const std::string& url) {
  const char* kind = status < 500 ? "Client Error" : "Server Error";
  return fmt::format("{} {}: {} for url: {}", status, kind, reason, url);
}

double retry_after_seconds(const Headers& headers) {
  auto v = headers.get("Retry-After");
  if (!v) return 60;
  std::string t = *v;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t.empty() || t.size() > 12) return 60;
  for (char c : t)
    if (!ascii_isdigit(c)) return 60;
  long long n = std::stoll(t);
  return static_cast<double>(std::clamp<long long>(n, 1, 7200));
}

}  // namespace

std::string ServiceClient::get_url(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p.front() != '/') p = "/" + p;
  return base_url() + p;
}

HttpRequest ServiceClient::prepare(const std::string& method, const std::string& path,
                                   const RequestOptions& o) const {
  HttpRequest r;
  r.method = method;
  r.url = strip_user_part(get_url(path));
  r.headers = config_.default_headers;
  std::string cookies = credentials_.cookie_header();
  if (!cookies.empty()) r.headers.set("Cookie", cookies);
  if (o.headers)
    for (const auto& [k, v] : o.headers->entries()) r.headers.set(k, v);
  r.basic_auth = credentials_.basic_auth();
  {
    MutexLock lock(state_mutex_);
    r.verify = o.verify ? *o.verify : session_verify_;
    r.proxy = effective_proxy_;
    r.no_proxy = effective_no_proxy_;
  }
  r.connect_timeout = o.connect_timeout.value_or(config_.connect_timeout);
  r.write_timeout = o.write_timeout.value_or(0);
  r.read_timeout = o.read_timeout.value_or(config_.read_timeout);
  r.total_timeout = o.total_timeout;
  if (o.long_transfer) apply_min_rate(r);
  r.body = o.data;
  r.body_reader = o.body_reader;
  r.body_size = o.body_size;
  r.client_cert = credentials_.client_certificate();
  return r;
}

Response ServiceClient::raw_request(const std::string& method, const std::string& path,
                                    const RequestOptions& options) {
  unavailable_.check(hooks_.monotonic());
  std::vector<int> accepted = options.allow_status_codes.value_or(kDefaultStatuses);
  HttpRequest req = prepare(method, path, options);
  if (options.sink) {
    req.sink = options.sink;
    req.stream_if = [accepted](int status, const Headers&) {
      return accepted.empty() ||
             std::find(accepted.begin(), accepted.end(), status) != accepted.end() || status < 400;
    };
  }
  for (int attempt = 1;; ++attempt) {
    std::variant<HttpResponse, TransportFailure> result;
    std::optional<std::string> fault = hooks_.tls_fault ? hooks_.tls_fault() : std::nullopt;
    if (fault)
      result = TransportFailure{TransportFailure::Kind::Tls, *fault};
    else
      result = transport_->perform(req);
    if (auto* f = std::get_if<TransportFailure>(&result)) {
      std::string low = ascii_lower(f->text);
      switch (f->kind) {
        case TransportFailure::Kind::Tls:
          if (low.find("permission denied") != std::string::npos && attempt < 3) {
            double wait = hooks_.retry_wait();
            log().warning("{}, retrying in {:0.3f} seconds", f->text, wait);
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            continue;
          }
          if (low.find("certificate required") != std::string::npos ||
              low.find("unknown ca") != std::string::npos)
            throw ZorvServiceClientCertificateError(f->text);
          // The peer ended the connection during the handshake.
          if (low.find("unexpected eof") != std::string::npos ||
              low.find("connection reset") != std::string::npos ||
              low.find("ssl_error_syscall") != std::string::npos)
            throw ZorvServiceConnectionError(f->text);
          throw ZorvServiceVerificationError(f->text);
        case TransportFailure::Kind::Timeout:
          throw ZorvServiceTimeoutError(f->text);
        default:
          throw ZorvServiceConnectionError(f->text);
      }
    }
    HttpResponse& http = std::get<HttpResponse>(result);
    Response resp{http.status, http.reason, std::move(http.headers), std::move(http.body)};
    if (auto enc = resp.headers.get("Content-Encoding")) {
      std::string e = ascii_lower(*enc);
      if ((e == "gzip" || e == "deflate") && !resp.content.empty()) {
        // Bounded as the body itself: a small body may unpack to any size.
        resp.content = coding::decompress_data(resp.content, e, req.max_body_size);
        resp.headers.erase("Content-Encoding");
      }
    }
    credentials_.store_cookies(resp.headers);
    bool ok = accepted.empty() ||
              std::find(accepted.begin(), accepted.end(), resp.status_code) != accepted.end();
    if (!ok && resp.status_code >= 400 && resp.status_code <= 599) {
      std::string text = status_text(resp.status_code, resp.reason, req.url);
      int s = resp.status_code;
      if (s == 503) {
        double wait = retry_after_seconds(resp.headers);
        auto err = std::make_exception_ptr(
            ZorvServiceUnavailableError(text, s, resp.content, hooks_.monotonic() + wait));
        unavailable_.remember(err, hooks_.monotonic() + wait);
        std::rethrow_exception(err);
      }
      if (s == 401) throw ZorvServiceAuthenticationError(text, s, resp.content);
      if (s == 403) throw ZorvServicePermissionError(text, s, resp.content);
      throw ZorvServiceError(text, s, resp.content);
    }
    return resp;
  }
}

Response ServiceClient::request(const std::string& method, const std::string& path,
                                RequestOptions options, bool assert_connected) {
  if (assert_connected) this->assert_connected();
  options.write_timeout.reset();
  return raw_request(method, path, options);
}

Response ServiceClient::get(const std::string& path, RequestOptions options,
                            bool assert_connected) {
  options.data.reset();
  return request("GET", path, std::move(options), assert_connected);
}

Response ServiceClient::post(const std::string& path, RequestOptions options,
                             bool assert_connected) {
  return request("POST", path, std::move(options), assert_connected);
}

}  // namespace zorv::service
