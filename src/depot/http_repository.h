// Depots published over HTTP(S): `HTTPRepository` downloads files whole or as
// byte ranges through one HTTP client of its own (the service layer's
// transport); `WebDAVRepository` adds listing by PROPFIND, upload by PUT and
// deletion by DELETE. Every block moved goes through the repository's
// limiter. Used by one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "depot/repository.h"
#include "foundation/legacy/general.h"
#include "service/http/http_transport.h"

namespace zorv::depot {

// The connect and read time-outs (seconds) of a repository's requests.
struct TimeoutHTTPAdapter {
  double connect_timeout = 10;
  double read_timeout = 3600;
};

// The parts of a repository URL ("scheme://[user[:password]@]host[:port]/path").
struct RepositoryUrl {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, IPv6 without brackets
  std::optional<int> port;
  std::string path;
  std::optional<std::string> username, password;
};
// ValueError for a port that is no number.
RepositoryUrl parse_repository_url(const std::string& url);

class HTTPRepository : public Repository {
 public:
  static constexpr const char* kLibraryVersion = legacy::ZORV_LIB_VERSION;

  HTTPRepository(const Value& url, const RepositoryOptions& options);
  const char* class_name() const override { return "HTTPRepository"; }

  std::string hostname() const { return host_; }
  const std::string& base_url() const { return base_url_; }
  // "/" + the path without leading and trailing "/", percent-encoded.
  std::string _preProcessPath(const std::string& path) const override;
  // GET, whole or ranged. The destination holds exactly the bytes asked
  // for: a short body, a 206 for another range or a 200 answer that cannot
  // be cut to the range fails. RepositoryError "Failed to download
  // '{source}' to '{destination}': {err}".
  void download(const std::string& source, const std::string& destination,
                const ProgressPtr& progressSubject = nullptr, int64_t startByteNumber = -1,
                int64_t endByteNumber = -1) override;
  void disconnect() override;

  const std::string& application() const { return application_; }
  const std::string& username() const { return username_; }
  bool verify_server_cert() const { return verify_server_cert_; }
  const std::optional<std::string>& ca_cert_file() const { return ca_cert_file_; }
  const std::optional<std::string>& proxy_url() const { return proxy_url_; }
  const std::string& ip_version() const { return ip_version_; }
  const TimeoutHTTPAdapter& timeouts() const { return timeouts_; }
  int64_t session_lifetime() const { return session_lifetime_; }
  static constexpr int kPoolMaxsize = 10;
  static constexpr int kMaxRetries = 1;

 protected:
  HTTPRepository(const Value& url, const RepositoryOptions& options, std::string application);
  // A request to `url` with the repository's headers, credentials, TLS,
  // proxy, address family and time-outs.
  service::HttpRequest make_request(std::string method, std::string url) const;
  // Sends it; a connection that cannot be established is tried once more.
  // Transport failures are thrown as OSError.
  service::HttpResponse perform(const service::HttpRequest& request);
  std::string request_url(const std::string& encoded_path) const;

 private:
  void apply_options(const RepositoryOptions& options);
  void set_up();

  std::string application_;
  std::string username_, password_;
  bool credentials_given_ = false;
  std::optional<std::string> ca_cert_file_;
  bool verify_server_cert_ = true;
  std::optional<std::string> proxy_url_ = "system";
  std::string ip_version_ = "auto";
  TimeoutHTTPAdapter timeouts_;
  int64_t session_lifetime_ = 150;
  std::string host_;
  std::string base_url_;
  std::optional<std::string> effective_proxy_;
  std::string no_proxy_;
  service::IpFamily ip_family_ = service::IpFamily::Any;
  std::unique_ptr<service::HttpTransport> transport_;
};

// Listing entries of a WebDAV multistatus document (hrefs that are whole
// URLs reduced to their path). RepositoryError "No valid davxml given" for a
// child that is no response; ValueError for XML that is malformed or
// declares a document type.
std::vector<FileEntry> getFileInfosFromDavXML(std::string_view davxmldata);

class WebDAVRepository : public HTTPRepository {
 public:
  // RepositoryError "Bad webdav url: '{url}'" unless the scheme is webdav(s).
  WebDAVRepository(const Value& url, const RepositoryOptions& options);
  const char* class_name() const override { return "WebDAVRepository"; }

  // PROPFIND of depth 1 (or infinity for a recursive listing, cached for
  // 60 s). Paths are relative to the listed directory; entries that would
  // lie outside it are refused with a RepositoryError.
  std::vector<FileEntry> content(const std::string& source = "", bool recursive = false) override;
  void upload(const std::string& source, const std::string& destination,
              const ProgressPtr& progressSubject = nullptr) override;
  void delete_(const std::string& destination) override;

 private:
  std::map<std::string, std::pair<double, std::vector<FileEntry>>> listing_cache_;
};

// The body of an upload: each read returns the repository's current block
// size of the file (the size asked for is ignored), reports the bytes to the
// progress and the limiter, and answers an empty block at the end.
class FileProgessWrapper {
 public:
  FileProgessWrapper(TransferSource& file, Repository& repository, ProgressPtr progress);
  std::string read(int64_t size = -1);
  // The same for a reader with a buffer of its own (the HTTP client).
  size_t fill(char* buffer, size_t size);

 private:
  TransferSource& file_;
  Repository& repository_;
  ProgressPtr progress_;
  std::string pending_;
  size_t pending_offset_ = 0;
};

}  // namespace zorv::depot
