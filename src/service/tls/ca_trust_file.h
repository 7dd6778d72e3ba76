// The per-service CA trust file of a service client: its certificates read
// and written under the file's advisory lock (other processes) and this
// object's mutex (other threads of this process), its state, and the
// built-in CA in it. The file's path comes from the client on every call,
// before any lock is taken. Safe to call from any thread; its lock is a leaf
// (nothing else is taken or called while it is held).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/threads/mutex.h"
#include "service/tls/certificates.h"
#include "service/tls/verification.h"

namespace zorv::service {

// The configuration service's own CA file: written only when forced.
inline constexpr const char* kZorvCaCertFile = "/etc/zorv/ssl/zorv-ca-cert.pem";

// Whether a read or write takes this process's lock of the file. kSkip is for
// callers that hold it already (a read-modify-write) or know the file is
// theirs alone; the advisory file lock is taken either way.
enum class CaFileLock { kTake, kSkip };

class CaTrustFile {
 public:
  // `path` names the file or none when the client has none; it may throw.
  CaTrustFile(std::function<std::optional<std::string>()> path, Certificate builtin_ca);
  CaTrustFile(const CaTrustFile&) = delete;
  CaTrustFile& operator=(const CaTrustFile&) = delete;

  // The certificates of a PEM text; blocks that do not load are logged and
  // skipped.
  [[nodiscard]] static std::vector<Certificate> certs_from_pem(std::string_view text);

  const Certificate& builtin_ca() const { return builtin_ca_; }
  // ZorvServiceError "No CA cert file defined" without a file; OSError or
  // TimeoutError when it cannot be opened or locked.
  [[nodiscard]] std::vector<Certificate> read(CaFileLock lock);
  // Replaces the file's content by `certs` (each subject once), atomically.
  // The service's own CA file is left alone unless `force`.
  void write(const std::vector<Certificate>& certs, bool force, CaFileLock lock);
  // The certificates of the file; none when it is missing, empty or
  // unreadable (logged).
  [[nodiscard]] std::vector<Certificate> certs(CaFileLock lock);
  // UNAVAILABLE without a certificate other than the built-in CA, EXPIRED
  // when the first such certificate ended by `now()` (seconds since the
  // epoch, asked only then), AVAILABLE otherwise.
  [[nodiscard]] ZorvCaState state(const std::function<double()>& now);
  // "add" puts the built-in CA at the end of the file, "remove" takes it out;
  // ValueError for another action.
  void handle_builtin_ca(const std::string& action);

 private:
  [[nodiscard]] std::optional<std::string> path() const { return path_(); }
  std::vector<Certificate> certs_at(const std::optional<std::string>& file);
  void write_at(const std::optional<std::string>& file, const std::vector<Certificate>& certs,
                bool force);

  const std::function<std::optional<std::string>()> path_;
  const Certificate builtin_ca_;
  // Serializes this process's reads and writes of the file; it guards the
  // file, not memory.
  Mutex mutex_;
};

}  // namespace zorv::service
