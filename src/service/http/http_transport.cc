#include "service/http/http_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "foundation/numbers.h"
#include "foundation/process/environment.h"
#include "foundation/text/ascii.h"
#include "foundation/threads/mutex.h"

namespace zorv::service {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_tolower(x) == ascii_tolower(y);
         });
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string_view name, std::string value) {
  std::string n(name);
  erase(name);
  entries_.emplace_back(std::move(n), std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return iequals(e.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (iequals(it->first, name)) return it->second;
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (iequals(e.first, name)) out.push_back(e.second);
  return out;
}

void apply_min_rate(HttpRequest& request, int64_t bandwidth_limit) {
  request.min_rate = kMinTransferRate;
  if (bandwidth_limit > 0)
    request.min_rate = std::max<long>(1, std::min<long>(request.min_rate, bandwidth_limit / 2));
  request.min_rate_time = std::min(request.read_timeout, kSlowTransferTime);
}

namespace {

// libcurl and the TLS library read environment variables while they start:
// under the environment lock, so that no writer frees what they read. Proxy
// settings are always given explicitly, so transfers never read it.
struct CurlGlobal {
  CurlGlobal() {
    MutexLock lock(environment_lock());
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HttpRequest* req;
  HttpResponse resp;
  bool streaming = false;
  bool decided = false;
  std::string pending;  // piece being collected for the sink
  std::exception_ptr error;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0, last_ul = 0;
  bool upload_done = false;
  bool timed_out = false;
  double timeout_used = 0;
  std::string inline_body;  // a whole body sent as upload
  size_t inline_pos = 0;
  bool too_large = false;      // beyond the request's max_body_size
  bool out_of_memory = false;  // the body did not fit in memory
};

// What an in-memory answer sets aside before its bytes arrive.
constexpr size_t kInitialBodyReserve = size_t(1) << 20;

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->resp.headers = Headers();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      t->resp.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
      t->resp.reason = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    std::string_view name = line.substr(0, colon);
    t->resp.headers.add(std::string(name), std::string(value));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  try {
    if (!t->decided) {
      t->decided = true;
      t->streaming =
          t->req->sink && t->req->stream_if && t->req->stream_if(t->resp.status, t->resp.headers);
      // The announced length is the peer's word, not memory to set aside:
      // the buffer grows with what arrives, from a small start.
      if (auto length = t->resp.headers.get("Content-Length"); length && !t->streaming) {
        auto announced = parse_int64(ascii_strip(*length));
        if (announced && *announced > 0 &&
            static_cast<uint64_t>(*announced) > t->req->max_body_size) {
          t->too_large = true;
          return CURL_WRITEFUNC_ERROR;
        }
        if (announced && *announced > 0)
          t->resp.body.reserve(std::min(static_cast<size_t>(*announced), kInitialBodyReserve));
      }
    }
    if (!t->streaming) {
      // The body never passes the bound, so the subtraction stays positive.
      if (len > t->req->max_body_size - t->resp.body.size()) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
      }
      t->resp.body.append(data, len);
      return len;
    }
    std::string_view rest(data, len);
    if (t->req->piece_size == 0) {
      t->req->sink(rest);
      return len;
    }
    size_t piece = std::max<size_t>(1, t->req->piece_size);
    while (!rest.empty()) {
      size_t take = std::min(piece - t->pending.size(), rest.size());
      t->pending.append(rest.substr(0, take));
      rest.remove_prefix(take);
      if (t->pending.size() == piece) {
        t->req->sink(t->pending);
        t->pending.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    // What a peer sends must not end the process or leave the error family.
    t->out_of_memory = true;
    return CURL_WRITEFUNC_ERROR;
  } catch (...) {
    t->error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (t->req->body_reader) {
      size_t got = t->req->body_reader(buffer, size * n);
      if (got == 0) t->upload_done = true;
      return got;
    }
    size_t take = std::min(size * n, t->inline_body.size() - t->inline_pos);
    std::memcpy(buffer, t->inline_body.data() + t->inline_pos, take);
    t->inline_pos += take;
    if (take == 0) t->upload_done = true;
    return take;
  } catch (...) {
    t->error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// Watchdog of the read and write time-outs: no progress for too long.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Clock::now();
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = now;
    return 0;
  }
  bool sending = ultotal > 0 && ulnow < ultotal;
  double limit =
      sending ? std::max(t->req->read_timeout, t->req->connect_timeout + t->req->write_timeout)
              : t->req->read_timeout;
  if (limit > 0 && std::chrono::duration<double>(now - t->last_activity).count() > limit) {
    t->timed_out = true;
    t->timeout_used = limit;
    return 1;
  }
  return 0;
}

bool is_tls_code(CURLcode c) {
  switch (c) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct HttpTransport::Pool {
  Mutex mutex;
  std::vector<CURL*> idle ZORV_GUARDED_BY(mutex);
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }
};

HttpTransport::HttpTransport() : pool_(std::make_unique<Pool>()) { static CurlGlobal global; }

HttpTransport::~HttpTransport() = default;

void HttpTransport::close() {
  std::vector<CURL*> handles;
  {
    MutexLock lock(pool_->mutex);
    handles.swap(pool_->idle);
  }
  for (CURL* c : handles) curl_easy_cleanup(c);
}

std::variant<HttpResponse, TransportFailure> HttpTransport::perform(const HttpRequest& req) {
  CURL* curl = nullptr;
  {
    MutexLock lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      curl = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (!curl) curl = curl_easy_init();
  curl_easy_reset(curl);

  Transfer t;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers.entries())
    headers = curl_slist_append(headers, (v.empty() ? k + ";" : k + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");
  if (!req.headers.contains("Accept")) headers = curl_slist_append(headers, "Accept: */*");

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, req.receive_buffer_size);
  // The trust file changes under the same name: never verify against a cached
  // copy of an older content.
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  long connect_ms = static_cast<long>((req.connect_timeout + req.write_timeout) * 1000);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, connect_ms));
  if (req.total_timeout > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     std::max(1L, static_cast<long>(req.total_timeout * 1000)));
  if (req.min_rate > 0 && req.min_rate_time > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, req.min_rate);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(std::ceil(req.min_rate_time))));
  }
  if (req.basic_auth) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, req.basic_auth->first.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, req.basic_auth->second.c_str());
  }
  switch (req.verify.kind) {
    case TlsVerify::Kind::Off:
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
    case TlsVerify::Kind::CaFile:
      curl_easy_setopt(curl, CURLOPT_CAINFO, req.verify.ca_file.c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
      [[fallthrough]];
    case TlsVerify::Kind::System:
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
      break;
  }
  if (req.client_cert) {
    curl_easy_setopt(curl, CURLOPT_SSLCERT, req.client_cert->cert_file.c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY,
                     req.client_cert->key_file.empty() ? req.client_cert->cert_file.c_str()
                                                       : req.client_cert->key_file.c_str());
    if (req.client_cert->key_password)
      curl_easy_setopt(curl, CURLOPT_KEYPASSWD, req.client_cert->key_password->c_str());
  }
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE,
                   req.ip_family == IpFamily::V4   ? CURL_IPRESOLVE_V4
                   : req.ip_family == IpFamily::V6 ? CURL_IPRESOLVE_V6
                                                   : CURL_IPRESOLVE_WHATEVER);
  if (req.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, req.proxy->c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, req.no_proxy.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }

  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.body_reader || (req.method == "PUT" && req.body)) {
    if (!req.body_reader) t.inline_body = *req.body;
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_off_t size =
        req.body_reader ? req.body_size : static_cast<curl_off_t>(t.inline_body.size());
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
    if (req.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    const std::string& body = req.body ? *req.body : t.inline_body;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    }
  }

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK && t.streaming && !t.pending.empty()) {
    try {
      req.sink(t.pending);
    } catch (...) {
      t.error = std::current_exception();
    }
  }
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  {
    MutexLock lock(pool_->mutex);
    pool_->idle.push_back(curl);
  }
  if (t.error) std::rethrow_exception(t.error);
  if (rc == CURLE_OK) return std::move(t.resp);
  if (t.too_large)
    return TransportFailure{
        TransportFailure::Kind::Body,
        fmt::format("Response body larger than {} bytes, the limit for answers kept in memory",
                    req.max_body_size)};
  if (t.out_of_memory)
    return TransportFailure{TransportFailure::Kind::Body, "Response body does not fit in memory"};

  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) {
    if (t.timed_out) text = fmt::format("Read timed out. (read timeout={})", t.timeout_used);
    return TransportFailure{TransportFailure::Kind::Timeout, text};
  }
  std::string low = ascii_lower(text);
  bool tls_text = low.find("ssl") != std::string::npos || low.find("tls") != std::string::npos ||
                  low.find("alert") != std::string::npos ||
                  low.find("certificate") != std::string::npos;
  if (is_tls_code(rc) ||
      ((rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING) && tls_text))
    return TransportFailure{TransportFailure::Kind::Tls, text};
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_PARTIAL_FILE)
    return TransportFailure{TransportFailure::Kind::Body, text};
  return TransportFailure{TransportFailure::Kind::Connection, text};
}

}  // namespace zorv::service
