// The per-service CA trust file: reading, writing under file locks, its
// state, the built-in CA in it and the fetch of the service's CA certificates.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/text/ascii.h"
#include "foundation/logging/logger.h"
#include "service/client/address.h"
#include "service/client/service_client.h"

namespace zorv::service {
namespace fs = std::filesystem;
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

// An open file descriptor with an advisory lock, polled every 0.1 s.
class LockedFile {
 public:
  LockedFile(const std::string& path, int flags, bool exclusive, double timeout = 5.0) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) OSError::raise(errno, path);
    auto start = std::chrono::steady_clock::now();
    while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
          timeout) {
        ::close(fd_);
        throw TimeoutError(fmt::format("Failed to lock file after {:0.2f} seconds", timeout));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~LockedFile() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) OSError::raise(errno, path);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::vector<Certificate> ServiceClient::certs_from_pem(std::string_view text) {
  std::vector<Certificate> out;
  size_t pos = 0;
  while (true) {
    size_t begin = text.find("BEGIN CERTIFICATE", pos);
    if (begin == std::string_view::npos) break;
    size_t body = begin + 17;
    while (body < text.size() && text[body] == '-') ++body;
    if (body == begin + 17) {
      pos = body;
      continue;
    }
    size_t end = text.find("END CERTIFICATE", body);
    if (end == std::string_view::npos) break;
    size_t body_end = end;
    while (body_end > body && text[body_end - 1] == '-') --body_end;
    std::string block = "-----BEGIN CERTIFICATE-----" +
                        std::string(text.substr(body, body_end - body)) +
                        "-----END CERTIFICATE-----";
    try {
      out.push_back(load_certificate_pem(block));
    } catch (const std::exception& e) {
      log().error("Failed to load cert {}: {}", py_repr_string(block), e.what());
    }
    pos = end + 15;
  }
  return out;
}

std::vector<Certificate> ServiceClient::read_ca_cert_file(bool with_lock) {
  auto file = ca_cert_file();
  if (!file) throw ZorvServiceError("No CA cert file defined");
  std::unique_lock lock(ca_mutex_, std::defer_lock);
  if (with_lock) lock.lock();
  LockedFile f(*file, O_RDONLY, /*exclusive=*/false);
  return certs_from_pem(read_all(f.fd()));
}

void ServiceClient::write_ca_cert_file(const std::vector<Certificate>& certs, bool force,
                                       bool with_lock) {
  auto file = ca_cert_file();
  if (!force && file && *file == kZorvCaCertFile) {
    log().info("Not writing to zorvconfd CA file");
    return;
  }
  if (!file) throw ZorvServiceError("No CA cert file defined");
  std::unique_lock lock(ca_mutex_, std::defer_lock);
  if (with_lock) lock.lock();
  fs::path path(*file);
  fs::create_directories(path.parent_path());
  std::vector<Map> subjects;
  std::string data;
  for (const auto& cert : certs) {
    Map subject = x509_name_to_dict(cert.subject());
    bool seen = false;
    for (const auto& s : subjects)
      if (Value(s) == Value(subject)) seen = true;
    if (seen) continue;
    subjects.push_back(subject);
    data += std::string(ascii_strip(cert.pem())) + "\n";
  }
  // Under the exclusive lock of the file in place, the new content goes to a
  // synced temporary file that then replaces it: a crash leaves either the old
  // or the new file, never a half-written one.
  LockedFile f(*file, O_RDWR | O_CREAT | O_APPEND, /*exclusive=*/true);
  std::string tmp = *file + fmt::format(".tmp{}", ::getpid());
  {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) OSError::raise(errno, tmp);
    try {
      write_all(fd, data, tmp);
      if (::fsync(fd) != 0) OSError::raise(errno, tmp);
    } catch (...) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw;
    }
    ::close(fd);
  }
  if (::rename(tmp.c_str(), file->c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    OSError::raise(err, *file);
  }
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  log().info("CA cert file '{}' successfully updated ({} certificates total)", *file, certs.size());
}

std::vector<Certificate> ServiceClient::get_zorv_ca_certs(bool with_lock) {
  try {
    auto file = ca_cert_file();
    if (!file || !fs::exists(*file) || fs::file_size(*file) == 0) return {};
    return read_ca_cert_file(with_lock);
  } catch (const std::exception& e) {
    log().warning("{}", e.what());
    return {};
  }
}

ZorvCaState ServiceClient::get_zorv_ca_certs_state() {
  auto builtin_cn = builtin_ca_.common_name();
  for (const auto& cert : get_zorv_ca_certs()) {
    if (cert.common_name() && cert.common_name() == builtin_cn) continue;
    if (static_cast<double>(cert.not_after()) <= hooks_.wall_now()) {
      log().notice("Expired certificate found: {}",
                   py_repr_string(cert.common_name().value_or("")));
      return ZorvCaState::EXPIRED;
    }
    return ZorvCaState::AVAILABLE;
  }
  return ZorvCaState::UNAVAILABLE;
}

void ServiceClient::handle_qel_zorv_ca_in_cert_file(const std::string& action) {
  std::lock_guard lock(ca_mutex_);
  auto file = ca_cert_file();
  if (!file) throw ZorvServiceError("No CA cert file defined");
  auto builtin_cn = builtin_ca_.common_name();
  std::vector<Certificate> others;
  bool found = false;
  for (const auto& cert : get_zorv_ca_certs(/*with_lock=*/false)) {
    if (cert.common_name() && cert.common_name() == builtin_cn)
      found = true;
    else
      others.push_back(cert);
  }
  if (action == "remove") {
    if (!found) {
      log().info(
          "qel zorv CA not found in cert file '{}', nothing to remove ({} certificates total)",
          *file, others.size());
      return;
    }
    log().info("Removing qel zorv CA from cert file '{}' ({} certificates total)", *file,
               others.size());
  } else if (action == "add") {
    others.push_back(builtin_ca_);
    if (found)
      log().info("Updating qel zorv CA in cert file '{}' ({} certificates total)", *file,
                 others.size());
    else
      log().info("Adding qel zorv CA to cert file '{}' ({} certificates total)", *file,
                 others.size());
  } else {
    throw ValueError(fmt::format("Invalid action: {}", py_repr_string(action)));
  }
  write_ca_cert_file(others, /*force=*/false, /*with_lock=*/false);
}

void ServiceClient::fetch_ca_certs(bool skip_verify, bool force_write_ca_cert_file) {
  TlsVerify verify = skip_verify ? TlsVerify::off() : session_verify();
  log().info("Fetching zorv CA from service (verify={})", verify.describe());
  std::string pem_name =
      server_version().at_least(MIN_VERSION_CA_CERTS) ? "ca-certs.pem" : "zorv-ca-cert.pem";
  RequestOptions o;
  o.connect_timeout = connect_timeout_;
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
  if (has_flag(verify_, ServiceVerificationFlags::QEL_ZORV_CA)) certs.push_back(builtin_ca_);
  write_ca_cert_file(certs, force_write_ca_cert_file);
}

}  // namespace zorv::service
