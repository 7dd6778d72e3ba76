#include "service/tls/ca_trust_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/text/ascii.h"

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

std::vector<Certificate> read_file(const std::string& file) {
  LockedFile f(file, O_RDONLY, /*exclusive=*/false);
  return CaTrustFile::certs_from_pem(read_all(f.fd()));
}

}  // namespace

CaTrustFile::CaTrustFile(std::function<std::optional<std::string>()> path, Certificate builtin_ca)
    : path_(std::move(path)), builtin_ca_(std::move(builtin_ca)) {}

std::vector<Certificate> CaTrustFile::certs_from_pem(std::string_view text) {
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

std::vector<Certificate> CaTrustFile::read(CaFileLock lock) {
  auto file = path();
  if (!file) throw ZorvServiceError("No CA cert file defined");
  if (lock == CaFileLock::kSkip) return read_file(*file);
  MutexLock hold(mutex_);
  return read_file(*file);
}

void CaTrustFile::write(const std::vector<Certificate>& certs, bool force, CaFileLock lock) {
  auto file = path();
  if (lock == CaFileLock::kSkip) return write_at(file, certs, force);
  MutexLock hold(mutex_);
  write_at(file, certs, force);
}

void CaTrustFile::write_at(const std::optional<std::string>& file,
                           const std::vector<Certificate>& certs, bool force) {
  if (!force && file && *file == kZorvCaCertFile) {
    log().info("Not writing to zorvconfd CA file");
    return;
  }
  if (!file) throw ZorvServiceError("No CA cert file defined");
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

std::vector<Certificate> CaTrustFile::certs(CaFileLock lock) {
  std::optional<std::string> file;
  try {
    file = path();
  } catch (const std::exception& e) {
    log().warning("{}", e.what());
    return {};
  }
  if (lock == CaFileLock::kSkip) return certs_at(file);
  MutexLock hold(mutex_);
  return certs_at(file);
}

std::vector<Certificate> CaTrustFile::certs_at(const std::optional<std::string>& file) {
  try {
    if (!file || !fs::exists(*file) || fs::file_size(*file) == 0) return {};
    return read_file(*file);
  } catch (const std::exception& e) {
    log().warning("{}", e.what());
    return {};
  }
}

ZorvCaState CaTrustFile::state(const std::function<double()>& now) {
  auto builtin_cn = builtin_ca_.common_name();
  for (const auto& cert : certs(CaFileLock::kTake)) {
    if (cert.common_name() && cert.common_name() == builtin_cn) continue;
    if (static_cast<double>(cert.not_after()) <= now()) {
      log().notice("Expired certificate found: {}",
                   py_repr_string(cert.common_name().value_or("")));
      return ZorvCaState::EXPIRED;
    }
    return ZorvCaState::AVAILABLE;
  }
  return ZorvCaState::UNAVAILABLE;
}

void CaTrustFile::handle_builtin_ca(const std::string& action) {
  auto file = path();
  MutexLock hold(mutex_);
  if (!file) throw ZorvServiceError("No CA cert file defined");
  auto builtin_cn = builtin_ca_.common_name();
  std::vector<Certificate> others;
  bool found = false;
  for (const auto& cert : certs_at(file)) {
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
  write_at(file, others, /*force=*/false);
}

}  // namespace zorv::service
