// One HTTP exchange on libcurl: TLS settings per request, connect/write/read
// time-outs, streamed bodies in both directions, no redirects, no automatic
// content decoding. Failures come back as a classified TransportFailure; the
// service client maps them to its error family.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/tls/verification.h"

namespace zorv::service {

// Header list with case-insensitive look-up; keeps order and duplicates.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every entry of `name` (any case) by one.
  void set(std::string_view name, std::string value);
  void erase(std::string_view name);
  // The last value of `name` (any case), or none.
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  std::vector<std::string> get_all(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

bool iequals(std::string_view a, std::string_view b);

struct ClientCertificate {
  std::string cert_file;
  std::string key_file;  // empty: the key is in cert_file
  std::optional<std::string> key_password;
};

// Body supplier for uploads: fills the buffer, returns 0 at the end.
using BodyReader = std::function<size_t(char* buffer, size_t size)>;
// Receives the body in pieces of at most `piece_size` bytes (as they arrive
// when `piece_size` is 0).
using BodySink = std::function<void(std::string_view piece)>;

// Address families a request may connect to.
enum class IpFamily { Any, V4, V6 };

// The bound of answers kept in memory unless a request says otherwise:
// generous for the largest service answers (a result of hundreds of thousands
// of records is some tens of MiB), and far below what a header can claim.
inline constexpr size_t kDefaultMaxBodySize = size_t(256) << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // a whole body
  BodyReader body_reader;           // or a streamed one of `body_size` bytes
  int64_t body_size = -1;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
  double connect_timeout = 10;  // connecting and sending (plus write_timeout)
  double write_timeout = 0;
  double read_timeout = 60;  // waiting for response bytes
  // The whole exchange, connecting and the last byte of the answer included,
  // within this many seconds (0: no limit). A peer that keeps a connection
  // alive with a byte now and then never trips the read time-out.
  double total_timeout = 0;
  // For long transfers: slower than `min_rate` bytes a second for
  // `min_rate_time` seconds fails the transfer (0: no such rule).
  long min_rate = 0;
  double min_rate_time = 0;
  // An answer kept in memory (no sink took it) may have at most this many
  // bytes; a longer one, or one that announces more, fails as a body failure.
  size_t max_body_size = kDefaultMaxBodySize;
  TlsVerify verify;
  std::optional<ClientCertificate> client_cert;
  // std::nullopt: no proxy; else the proxy URL and the no-proxy list.
  std::optional<std::string> proxy;
  std::string no_proxy;
  IpFamily ip_family = IpFamily::Any;
  // When it returns true for the status (and headers), the body goes to
  // `sink` and not into the response.
  std::function<bool(int status, const Headers& headers)> stream_if;
  BodySink sink;
  size_t piece_size = 8192;
  // libcurl's receive buffer (bytes).
  long receive_buffer_size = 65536;
};

// The minimum-rate rule of long transfers (depot files, WebDAV downloads and
// uploads): below kMinTransferRate bytes a second, or half the transfer's
// own bandwidth limit when that is lower, for the read time-out but at most
// kSlowTransferTime seconds, the transfer fails as timed out. A stalled
// server still meets the read time-out; one that trickles meets this rule.
inline constexpr long kMinTransferRate = 1024;
inline constexpr double kSlowTransferTime = 600;
void apply_min_rate(HttpRequest& request, int64_t bandwidth_limit = 0);

struct HttpResponse {
  int status = 0;
  std::string reason;
  Headers headers;
  std::string body;
};

struct TransportFailure {
  enum class Kind { Tls, Timeout, Connection, Body };
  Kind kind;
  std::string text;
};

// Sends one request. Returns the response or the failure; never throws for
// network problems (exceptions of sinks and readers pass through).
class HttpTransport {
 public:
  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  std::variant<HttpResponse, TransportFailure> perform(const HttpRequest& request);
  // Drops the pooled connections.
  void close();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace zorv::service
