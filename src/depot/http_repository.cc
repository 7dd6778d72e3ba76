#include "depot/http_repository.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>

#include "depot/byte_ranges.h"
#include "depot/local_file.h"
#include "depot/path_text.h"
#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "foundation/logging/logger.h"
#include "foundation/logging/secret_filter.h"
#include "foundation/network/ip_address.h"
#include "foundation/process/environment.h"
#include "foundation/process/proxy_environment.h"
#include "service/http/webdav.h"

namespace zorv::depot {

using service::Headers;
using service::HttpRequest;
using service::HttpResponse;
using service::TransportFailure;

namespace {

logging::Logger& log() { return logging::get_logger("zorv.general"); }

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string join(const std::vector<std::string>& parts, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_ipv4(const std::string& host) {
  auto a = IpAddress::parse(host);
  return a && a->family == kFamilyInet;
}

bool is_ipv6(const std::string& host) {
  auto a = IpAddress::parse(host);
  return a && a->family == kFamilyInet6;
}

bool host_supports_ipv6() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<int64_t> content_length(const Headers& headers) {
  auto value = headers.get("Content-Length");
  if (!value) return std::nullopt;
  try {
    size_t used = 0;
    long long n = std::stoll(*value, &used);
    if (n >= 0) return n;
  } catch (const std::logic_error&) {
  }
  return std::nullopt;
}

std::string failure_text(const HttpResponse& response) {
  return fmt::format("{} - {}", response.status, response.body);
}

// Thrown by the download sink once a 200 answer to a ranged request has
// delivered the range: the rest of the body is not wanted.
struct RangeComplete {};

}  // namespace

RepositoryUrl parse_repository_url(const std::string& url) {
  RepositoryUrl out;
  std::string rest = url;
  size_t colon = url.find("://");
  if (colon != std::string::npos) {
    out.scheme = lower_ascii(url.substr(0, colon));
    rest = url.substr(colon + 3);
  } else {
    return out;
  }
  size_t end = rest.find_first_of("/?#");
  std::string netloc = rest.substr(0, end);
  if (end != std::string::npos) {
    std::string tail = rest.substr(end);
    out.path = tail.substr(0, tail.find_first_of("?#"));
  }
  size_t at = netloc.rfind('@');
  if (at != std::string::npos) {
    std::string userinfo = netloc.substr(0, at);
    netloc = netloc.substr(at + 1);
    size_t c = userinfo.find(':');
    out.username = userinfo.substr(0, c);
    if (c != std::string::npos) out.password = userinfo.substr(c + 1);
  }
  std::string port;
  if (!netloc.empty() && netloc.front() == '[') {
    size_t close = netloc.find(']');
    out.host = netloc.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < netloc.size() && netloc[close + 1] == ':')
      port = netloc.substr(close + 2);
  } else {
    size_t c = netloc.rfind(':');
    out.host = netloc.substr(0, c);
    if (c != std::string::npos) port = netloc.substr(c + 1);
  }
  out.host = lower_ascii(out.host);
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535)
      throw ValueError(fmt::format("Port could not be cast to integer value as '{}'", port));
    out.port = std::stoi(port);
  }
  return out;
}

HTTPRepository::HTTPRepository(const Value& url, const RepositoryOptions& options)
    : HTTPRepository(url, options, fmt::format("zorv-http-repository/{}", kLibraryVersion)) {}

HTTPRepository::HTTPRepository(const Value& url, const RepositoryOptions& options,
                               std::string application)
    : Repository(url, options), application_(std::move(application)) {
  apply_options(options);
  set_up();
}

void HTTPRepository::apply_options(const RepositoryOptions& options) {
  auto text = [](const Value& v) { return v.is_null() ? std::string() : forceUnicode(v); };
  for (const auto& [name, value] : options.items()) {
    bool empty = value.is_null() || (value.is_string() && value.as_string().empty());
    if (name == "application") {
      application_ = text(value);
    } else if (name == "username") {
      username_ = text(value);
      credentials_given_ = true;
    } else if (name == "password") {
      password_ = text(value);
      credentials_given_ = true;
    } else if (name == "connecttimeout") {
      if (!empty) timeouts_.connect_timeout = static_cast<double>(forceInt(value));
    } else if (name == "readtimeout" || name == "timeout" || name == "sockettimeout") {
      if (!empty) timeouts_.read_timeout = static_cast<double>(forceInt(value));
    } else if (name == "verifyservercert") {
      verify_server_cert_ = forceBool(value);
    } else if (name == "cacertfile") {
      if (!empty) ca_cert_file_ = text(value);
    } else if (name == "proxyurl") {
      proxy_url_ = empty ? std::nullopt : std::optional<std::string>(text(value));
    } else if (name == "ipversion") {
      if (empty) continue;
      std::string v = text(value);
      if (v == "auto" || v == "4" || v == "6")
        ip_version_ = v;
      else
        log().error("Invalid ip version '{}', using {}", v, ip_version_);
    } else if (name == "sessionlifetime") {
      if (!empty && forceInt(value) != 0) session_lifetime_ = forceInt(value);
    }
  }
}

void HTTPRepository::set_up() {
  RepositoryUrl u = parse_repository_url(url_);
  if (u.scheme != "http" && u.scheme != "https" && u.scheme != "webdav" && u.scheme != "webdavs")
    throw ValueError(fmt::format("Protocol {} not supported", u.scheme));
  if (u.host.empty()) throw ValueError(fmt::format("Invalid url '{}', hostname missing", url_));
  path_ = u.path;
  bool secure = u.scheme.back() == 's';
  std::string wire = secure ? "https" : "http";
  int port = u.port.value_or(secure ? 443 : 80);
  host_ = u.host;
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  base_url_ = fmt::format("{}://{}:{}{}", wire, host, port, rstrip_slashes(path_));
  if (!credentials_given_) {
    if (u.username) username_ = *u.username;
    if (u.password) password_ = *u.password;
  }
  if (!password_.empty()) logging::secret_filter().add_secrets({password_});
  // The peer wants basic authentication; over plain http it travels in the
  // clear, which the owner should know about once.
  if (!secure && (!username_.empty() || !password_.empty()))
    log().warning("Sending credentials for {} unencrypted over http, use https instead", host_);

  HttpSession session;
  prepare_proxy_environment(
      host_, proxy_url_, std::vector<std::string>{"localhost", "127.0.0.1", "ip6-localhost", "::1"},
      &session);
  if (auto it = session.proxies.find(wire); it != session.proxies.end()) {
    effective_proxy_ = it->second;
  } else if (proxy_url_) {
    auto env = get_environment_variable(wire + "_proxy");
    if (env && !env->empty()) effective_proxy_ = *env;
  }
  no_proxy_ = get_environment_variable("no_proxy").value_or("");

  if (is_ipv6(host_) && ip_version_ != "6") {
    log().info("{} is an ipv6 address, forcing ipv6", host_);
    ip_version_ = "6";
  } else if (is_ipv4(host_) && ip_version_ != "4") {
    log().info("{} is an ipv4 address, forcing ipv4", host_);
    ip_version_ = "4";
  }
  log().debug("Using ip version {}", ip_version_);
  ip_family_ = ip_version_ == "4"     ? service::IpFamily::V4
               : ip_version_ == "6"   ? service::IpFamily::V6
               : host_supports_ipv6() ? service::IpFamily::Any
                                      : service::IpFamily::V4;
  transport_ = std::make_unique<service::HttpTransport>();
}

std::string HTTPRepository::_preProcessPath(const std::string& path) const {
  size_t b = path.find_first_not_of('/');
  if (b == std::string::npos) return "/";
  size_t e = path.find_last_not_of('/');
  return "/" + service::percent_encode_path(path.substr(b, e - b + 1));
}

std::string HTTPRepository::request_url(const std::string& encoded_path) const {
  return rstrip_slashes(base_url_) + encoded_path;
}

HttpRequest HTTPRepository::make_request(std::string method, std::string url) const {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.add("User-Agent", application_);
  r.headers.add("X-zorv-session-lifetime", std::to_string(session_lifetime_));
  r.basic_auth = std::make_pair(username_, password_);
  r.connect_timeout = timeouts_.connect_timeout;
  r.read_timeout = timeouts_.read_timeout;
  r.verify = !verify_server_cert_ ? service::TlsVerify::off()
             : ca_cert_file_      ? service::TlsVerify::file(*ca_cert_file_)
                                  : service::TlsVerify::system();
  r.proxy = effective_proxy_;
  r.no_proxy = no_proxy_;
  r.ip_family = ip_family_;
  service::apply_min_rate(r, maxBandwidth());
  return r;
}

HttpResponse HTTPRepository::perform(const HttpRequest& original) {
  if (!transport_) throw RepositoryError("Repository disconnected");
  bool body_started = false;
  HttpRequest request = original;
  if (original.stream_if)
    request.stream_if = [&](int status, const Headers& headers) {
      body_started = true;
      return original.stream_if(status, headers);
    };
  for (int attempt = 0;; ++attempt) {
    auto result = transport_->perform(request);
    if (auto* response = std::get_if<HttpResponse>(&result)) return std::move(*response);
    const auto& failure = std::get<TransportFailure>(result);
    if (failure.kind == TransportFailure::Kind::Connection && !body_started &&
        attempt < kMaxRetries)
      continue;
    throw OSError(failure.text);
  }
}

void HTTPRepository::download(const std::string& source, const std::string& destination,
                              const ProgressPtr& progressSubject, int64_t startByteNumber,
                              int64_t endByteNumber) {
  std::string encoded = _preProcessPath(source);
  try {
    HttpRequest request = make_request("GET", request_url(encoded));
    bool ranged = startByteNumber > -1 || endByteNumber > -1;
    int64_t first = startByteNumber > -1 ? startByteNumber : 0;
    if (ranged)
      request.headers.add("range", endByteNumber > -1
                                       ? fmt::format("bytes={}-{}", first, endByteNumber)
                                       : fmt::format("bytes={}-", first));
    std::unique_ptr<LocalFile> file;
    std::unique_ptr<TransferRun> run;
    // The file offset of the next body byte of a whole-file answer, which
    // the range is cut out of.
    std::optional<int64_t> whole_file_at;
    int64_t size = -1;  // bytes to store; -1: until the body ends
    request.piece_size = 0;
    request.receive_buffer_size = SpeedLimiter::_default_max_buffer_size;
    auto decide = [&](int status, const Headers& headers) {
      if (status != 200 && status != 206) return false;
      std::optional<int64_t> length = content_length(headers);
      size = length.value_or(-1);
      if (ranged && status == 206) {
        if (auto value = headers.get("Content-Range")) {
          const ContentRange range = parse_content_range(*value);
          if (range.first != first)
            throw RuntimeError(
                fmt::format("Server sent bytes from {} instead of {}", range.first, first));
          if (endByteNumber > -1 && range.last > endByteNumber)
            throw RuntimeError(
                fmt::format("Server sent bytes up to {} instead of {}", range.last, endByteNumber));
          size = range.last - range.first + 1;
        }
      } else if (ranged) {
        // The server ignored the range: cut the range out of the whole file.
        log().warning("Server answered the range request with the whole file, cutting it");
        whole_file_at = 0;
        if (length && *length <= first)
          throw RuntimeError(
              fmt::format("Range starts at {} but the file has {} bytes", first, *length));
        if (endByteNumber > -1)
          size = endByteNumber - first + 1;
        else if (length)
          size = *length - first;
        else
          size = -1;
        if (length && size > *length - first) size = *length - first;
      }
      log().debug("Length of binary data to download: {} bytes", std::max<int64_t>(size, 0));
      if (progressSubject) progressSubject->setEnd(std::max<int64_t>(size, 0));
      file = std::make_unique<LocalFile>(destination, LocalFile::Mode::Truncate);
      run = std::make_unique<TransferRun>(*this, "in", size, progressSubject);
      return true;
    };
    request.stream_if = decide;
    request.sink = [&](std::string_view piece) {
      if (whole_file_at) {
        const int64_t at = *whole_file_at;
        *whole_file_at += static_cast<int64_t>(piece.size());
        // The end is the transfer's room: the rest of the file is not read.
        piece = bytes_within(piece, at, first, std::numeric_limits<int64_t>::max());
      }
      // Each piece as it arrived is one block: cutting pieces to the block
      // size would leave ever smaller remainders as blocks, and the limiter
      // sizes the next block after the last one.
      if (piece.empty()) return;
      size_t room = run->room();
      if (room > 0) run->block(piece.substr(0, std::min(room, piece.size())), *file);
      if (room < piece.size()) {
        if (ranged) throw RangeComplete{};
        throw RuntimeError("Server sent more data than announced");
      }
    };
    HttpResponse response;
    bool cut_short = false;
    try {
      response = perform(request);
    } catch (const RangeComplete&) {
      cut_short = true;
    }
    if (!cut_short && response.status != 200 && response.status != 206)
      throw RuntimeError(failure_text(response));
    if (!run) {
      // An empty body never reaches the sink.
      decide(response.status, response.headers);
    }
    int64_t moved = run->finish();
    if (size < 0 && progressSubject) {
      // The length is known only now.
      progressSubject->setEnd(moved);
      progressSubject->setState(moved);
    }
    if (size >= 0 && moved < size)
      throw RuntimeError(fmt::format("Incomplete download: received {} of {} bytes", moved, size));
    file->close();
  } catch (const std::exception& e) {
    log().error("Failed to download '{}' to '{}': {}", encoded, destination, e.what());
    throw RepositoryError(
        fmt::format("Failed to download '{}' to '{}': {}", encoded, destination, e.what()));
  }
  log().trace("HTTP download done");
}

void HTTPRepository::disconnect() {
  Repository::disconnect();
  try {
    if (transport_) transport_->close();
  } catch (...) {
  }
}

std::vector<FileEntry> getFileInfosFromDavXML(std::string_view davxmldata) {
  std::vector<FileEntry> out;
  for (const auto& response : service::parse_dav_multistatus(davxmldata)) {
    if (!response.is_response) throw RepositoryError("No valid davxml given");
    FileEntry entry;
    if (response.href) {
      std::string href = *response.href;
      // An absolute URL (allowed for hrefs) stands for its path.
      size_t scheme = href.find("://");
      if (scheme != std::string::npos && href.find('/') > scheme) {
        size_t slash = href.find('/', scheme + 3);
        href = slash == std::string::npos ? "/" : href.substr(slash);
      }
      entry.path = service::percent_decode(href);
      std::vector<std::string> parts = path_components(entry.path);
      entry.name = parts.empty() ? "" : parts.back();
    }
    if (!response.has_propstat) continue;
    for (const auto& prop : response.props) {
      for (const auto& p : prop) {
        if (p.name == "resourcetype") {
          if (p.collection) entry.type = "dir";
          continue;
        }
        if (p.text.empty()) continue;
        if (p.name == "getcontenttype" && p.text.find("directory") != std::string::npos) {
          entry.type = "dir";
        } else if (p.name == "getcontentlength" && p.text != "None") {
          entry.size = forceInt(Value(p.text));
        }
      }
      if (entry.type == "file" && !entry.path.empty() && entry.path.back() == '/')
        entry.path.pop_back();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

WebDAVRepository::WebDAVRepository(const Value& url, const RepositoryOptions& options)
    : HTTPRepository(url, options, fmt::format("zorv-webdav-repository/{}", kLibraryVersion)) {
  std::vector<std::string> parts = split_slashes(url_);
  std::string first = lower_ascii(parts[0]);
  if (parts.size() < 3 || (first != "webdav:" && first != "webdavs:"))
    throw RepositoryError(fmt::format("Bad webdav url: '{}'", url_));
}

std::vector<FileEntry> WebDAVRepository::content(const std::string& source, bool recursive) {
  size_t b = source.find_first_not_of('/');
  std::string src = "/" + (b == std::string::npos ? std::string() : source.substr(b));
  std::string url = rstrip_slashes(request_url(_preProcessPath(src))) + "/";
  if (recursive) {
    auto it = listing_cache_.find(src);
    if (it != listing_cache_.end()) {
      if (monotonic() - it->second.first <= 60) return it->second.second;
      listing_cache_.erase(it);
    }
  }
  HttpRequest request = make_request("PROPFIND", url);
  request.headers.add("depth", recursive ? "infinity" : "1");
  HttpResponse response = perform(request);
  if (response.status != 207)
    throw RepositoryError(
        fmt::format("Failed to list dir '{}': {}", source, failure_text(response)));
  log().trace("davxmldata: {}", response.body);
  std::vector<FileEntry> entries = getFileInfosFromDavXML(response.body);

  // Paths from the server become local paths in a copy: only what lies
  // below the listed directory is taken.
  std::vector<std::string> listed = path_components(service::percent_decode(path_) + src);
  std::vector<FileEntry> out;
  for (auto& e : entries) {
    std::vector<std::string> parts = path_components(e.path);
    for (const auto& p : parts)
      if (p == "." || p == ".." || p.find('\0') != std::string::npos)
        throw RepositoryError(
            fmt::format("Refusing path '{}' in the listing of '{}'", e.path, src));
    if (!e.path.empty() && e.path.front() == '/') {
      bool below =
          parts.size() >= listed.size() && std::equal(listed.begin(), listed.end(), parts.begin());
      bool parent = parts.size() + 1 == listed.size() &&
                    std::equal(parts.begin(), parts.end(), listed.begin());
      if (parent) continue;
      if (!below)
        throw RepositoryError(
            fmt::format("Refusing path '{}' outside of the listed directory '{}'", e.path, src));
      e.path = join(parts, listed.size());
    } else {
      e.path = join(parts);
    }
    if (e.path.empty()) continue;
    out.push_back(std::move(e));
  }
  if (log().is_enabled_for(logging::DEBUG)) {
    std::vector<Value> shown;
    for (const auto& e : out) shown.push_back(e.toValue());
    log().debug("fileinfo: {}", Value(std::move(shown)).repr());
  }
  if (recursive) listing_cache_[src] = {monotonic(), out};
  return out;
}

void WebDAVRepository::upload(const std::string& source, const std::string& destination,
                              const ProgressPtr& progressSubject) {
  std::string encoded = _preProcessPath(destination);
  listing_cache_.clear();
  try {
    LocalFile file(source, LocalFile::Mode::Read);
    int64_t size = file.size();
    log().debug("Length of binary data to upload: {}", size);
    if (progressSubject) progressSubject->setEnd(size);
    HttpRequest request = make_request("PUT", request_url(encoded));
    request.headers.add("content-length", std::to_string(size));
    FileProgessWrapper body(file, *this, progressSubject);
    request.body_size = size;
    request.body_reader = [&](char* buffer, size_t n) { return body.fill(buffer, n); };
    speed_limiter().transfer_started("out");
    HttpResponse response = perform(request);
    speed_limiter().transfer_ended();
    if (response.status != 201 && response.status != 204)
      throw RuntimeError(failure_text(response));
  } catch (const std::exception& e) {
    log().error("Failed to upload '{}' to '{}': {}", source, encoded, e.what());
    throw RepositoryError(
        fmt::format("Failed to upload '{}' to '{}': {}", source, encoded, e.what()));
  }
  log().trace("WebDAV upload done");
}

void WebDAVRepository::delete_(const std::string& destination) {
  std::string encoded = _preProcessPath(destination);
  HttpRequest request = make_request("DELETE", request_url(encoded));
  HttpResponse response = perform(request);
  listing_cache_.clear();
  if (response.status != 204)
    throw RepositoryError(fmt::format("Failed to delete '{}': {}", encoded, response.status));
}

FileProgessWrapper::FileProgessWrapper(TransferSource& file, Repository& repository,
                                       ProgressPtr progress)
    : file_(file), repository_(repository), progress_(std::move(progress)) {}

std::string FileProgessWrapper::read(int64_t) {
  std::string block(static_cast<size_t>(std::max<int64_t>(1, repository_.bufferSize())), '\0');
  size_t n = file_.read(block.data(), block.size());
  block.resize(n);
  if (progress_) progress_->addToState(static_cast<int64_t>(n));
  repository_.setBufferSize(repository_.speed_limiter().limit(static_cast<int64_t>(n)));
  return block;
}

size_t FileProgessWrapper::fill(char* buffer, size_t size) {
  if (pending_offset_ >= pending_.size()) {
    pending_ = read();
    pending_offset_ = 0;
    if (pending_.empty()) return 0;
  }
  size_t n = std::min(size, pending_.size() - pending_offset_);
  std::memcpy(buffer, pending_.data() + pending_offset_, n);
  pending_offset_ += n;
  return n;
}

}  // namespace zorv::depot
